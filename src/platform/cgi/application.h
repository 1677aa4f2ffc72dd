// Application: the actions of a CGI program, chosen by the request's path.
//
// A program registers its actions, each with a path ("/Detail") and the methods it takes,
// and a default action for every path that no action names (the program's own address
// among them). Paths compare without regard to ASCII letter case. A request for an
// action's path with a method the action does not take is answered 405; GET actions take
// HEAD as well (the web server drops the body).
//
// Run() is the whole life of a CGI process: read the request from the environment, call
// one action, write the answer to `out`, and the details of any failure to `log`. A
// request that cannot be read gets the generic 400 page; an action that throws gets the
// generic 500 page.
//
// Thread-compatible.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cgi/request.h"
#include "platform/cgi/response.h"

namespace kv::cgi {

// An action answers by filling *response (which starts as an empty 200 HTML answer). When
// it cannot, it sets *response = ErrorResponse(500, details).
using Action = std::function<void(const Request& request, Response* response)>;

enum class Methods {
  kAny,
  kGet,  // GET and HEAD
};

class Application {
 public:
  // `name` prefixes the lines written to the error log.
  explicit Application(std::string name);

  void SetDefaultAction(Action action);
  void AddAction(std::string path, Methods methods, Action action);

  // The answer to a request already read.
  Response Dispatch(const Request& request) const;

  // Reads the request through `env`, answers it on `out`; returns the process's exit code
  // (0: an answer was written, whatever its status).
  int Run(const EnvReader& env, std::ostream& out, std::ostream& log) const;

 private:
  struct Entry {
    std::string path;
    Methods methods;
    Action action;
  };
  std::string name_;
  Action default_action_;
  std::vector<Entry> actions_;
};

}  // namespace kv::cgi
