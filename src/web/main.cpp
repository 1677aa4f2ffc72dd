// WebSearch: the web catalogue search, started by the web server once per request.
#include <iostream>

#include "platform/cgi/application.h"
#include "web/KensakuCGI.h"

int main() {
  std::ios::sync_with_stdio(false);
  kv::cgi::Application app("WebSearch");
  kv::web::TWebModule1 module;
  module.Register(&app);
  return app.Run(nullptr, std::cout, std::cerr);
}
