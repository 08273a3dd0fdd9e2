/*
 * Looks a request's path up in one map: an exact route runs at once, the optional redirects come
 * next, and only then is the path shortened to find a prefix.
 */
#include "base/http/router.h"

#include <cstdlib>

#include "base/text/text.h"

namespace tovak::http {
namespace {

void redirect(const Request& request, ResponseWriter& reply, std::string_view path) {
  // The slashes between segments must stay literal, so their escapes are undone; the query is
  // still raw and is appended as it came.
  std::string location = text::ReplaceAll(net::PathEscape(path), "%2F", "/");
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  reply.Redirect(301, location);
}

}  // namespace

void Router::Handle(std::string path, Handler handler) {
  if (routes_.try_emplace(path, std::move(handler)).second) return;
  fmt::print(stderr, "http: multiple registrations for {}\n", path);
  std::abort();
}

void Router::Include(const Router& other, const std::function<Handler(Handler)>& wrap) {
  for (const auto& [path, handler] : other.routes_) Handle(path, wrap(handler));
}

void Router::operator()(Request& request, ResponseWriter& reply) const {
  const std::string& path = request.path;
  if (const auto exact = routes_.find(path); exact != routes_.end()) {
    return exact->second(request, reply);
  }
  if (options_.clean_paths) {
    const std::string clean = net::CleanUrlPath(path);
    if (clean != path) return redirect(request, reply, clean);
  }
  // Without this, /docs would miss the route /docs/, as longestPrefix would try only / for it.
  if (options_.redirect_prefixes && routes_.contains(path + '/')) {
    return redirect(request, reply, path + '/');
  }
  const Handler* handler = longestPrefix(path);
  if (handler == nullptr) return reply.NotFound();
  (*handler)(request, reply);
}

const Handler* Router::longestPrefix(std::string_view path) const {
  // For /a/b/c this tries /a/b/, /a/ and /; each round also drops the slash it found, so the loop
  // ends.
  for (size_t slash; (slash = path.rfind('/')) != path.npos; path = path.substr(0, slash)) {
    const auto route = routes_.find(path.substr(0, slash + 1));
    if (route != routes_.end()) return &route->second;
  }
  return nullptr;
}

}  // namespace tovak::http
