/*
 * Keeps the actions in the order they were added, matches a request's path_info against them, and
 * runs the first match or else the default action. Run turns a request that cannot be parsed into
 * a 400 answer and a thrown std::exception into a 500 answer. It logs any response that carries
 * log text, writes the response, and returns 0 in every case.
 */
#include "platform/cgi/application.h"

#include <exception>

namespace kv::cgi {
namespace {

bool Takes(Methods methods, const std::string& method) {
  switch (methods) {
    case Methods::kAny:
      return true;
    case Methods::kGet:
      return method == "GET" || method == "HEAD";
  }
  // Reached only for a value outside the enum.
  return false;
}

}  // namespace

Application::Application(std::string name) : name_(std::move(name)) {}

void Application::SetDefaultAction(Action action) { default_action_ = std::move(action); }

void Application::AddAction(std::string path, Methods methods, Action action) {
  actions_.push_back({std::move(path), methods, std::move(action)});
}

Response Application::Dispatch(const Request& request) const {
  Response response;
  for (const Entry& e : actions_) {
    // The first entry with a matching path decides, so a later entry with the same path is never
    // reached. A method mismatch at that entry answers 405 instead of trying later entries.
    if (!EqualsIgnoreCase(e.path, request.path_info)) continue;
    if (!Takes(e.methods, request.method)) {
      response = ErrorResponse(405, "method " + request.method + " refused for " + e.path);
      // Only kGet can refuse a method, so only it gets an Allow header.
      if (e.methods == Methods::kGet) response.headers.emplace_back("Allow", "GET, HEAD");
      return response;
    }
    e.action(request, &response);
    return response;
  }
  // With no default action set, every unmatched path is answered 404.
  if (!default_action_) return ErrorResponse(404, "no action for " + request.path_info);
  default_action_(request, &response);
  return response;
}

int Application::Run(const EnvReader& env, std::ostream& out, std::ostream& log) const {
  Request request;
  std::string error;
  Response response;
  if (!ParseRequest(env, &request, &error)) {
    response = ErrorResponse(400, "bad request: " + error);
  } else {
    try {
      response = Dispatch(request);
    } catch (const std::exception& e) {
      response = ErrorResponse(500, std::string("unexpected failure: ") + e.what());
    }
  }
  // Only a response with log text is logged. After a parse failure the request fields may be
  // partly filled or empty.
  if (!response.log.empty()) {
    log << name_ << ": " << StatusText(response.status) << " for " << request.method << ' '
        << request.script_name << request.path_info;
    if (!request.query_string.empty()) log << '?' << request.query_string;
    log << ": " << response.log << std::endl;
  }
  WriteResponse(response, out);
  return 0;
}

}  // namespace kv::cgi
