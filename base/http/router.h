#pragma once

#include <map>
#include <string>

#include "base/http/handler.h"

namespace tovak::http {

struct RouterOptions {
  // Answer 301 for a path with "//", "." or "..", leading to its clean form.
  bool clean_paths = false;
  // Answer 301 for a prefix that lacks only its closing slash.
  bool redirect_prefixes = false;
};

// A Handler that picks another by the path, whatever the method: the exact route, else the longest
// prefix, else 404. Fill it before it serves.
class Router {
 public:
  explicit Router(RouterOptions options = {}) : options_(options) {}

  // A path that ends in "/" is a prefix. Giving one path twice is a bug, and aborts the program.
  void Handle(std::string path, Handler handler);
  // Handle("/api/status", this, &Api::handleStatus)
  template <typename Object, typename Method>
  void Handle(std::string path, Object* object, Method method) {
    Handle(std::move(path), std::bind_front(method, object));
  }

  // Takes over the routes of `other`, each behind what `wrap` makes of its handler.
  void Include(const Router& other, const std::function<Handler(Handler)>& wrap);

  void operator()(Request& request, ResponseWriter& reply) const;

 private:
  const Handler* longestPrefix(std::string_view path) const;

  RouterOptions options_;
  std::map<std::string, Handler, std::less<>> routes_;
};

}  // namespace tovak::http
