// The web console's files, and the handler that serves them.

#pragma once

#include <optional>
#include <string>

#include "base/http/handler.h"
#include "base/os/embed.h"

namespace tovak::daemon {

// A directory, or else the files compiled into the program.
class FrontendFS {
 public:
  FrontendFS() = default;
  explicit FrontendFS(std::string dir) : dir_(std::move(dir)) {}
  explicit FrontendFS(os::EmbeddedFiles files) : embedded_(files) {}

  // For what no route takes. A path that names no file is one of the console's own, and so gets its
  // page.
  void operator()(http::Request& request, http::ResponseWriter& reply) const;

 private:
  bool serveFile(const http::Request& request, http::ResponseWriter& reply,
                 std::string_view name) const;
  std::optional<std::string> readIndex() const;

  std::string dir_;
  os::EmbeddedFiles embedded_;
};

// The first of LAUNCHER_FRONTEND_DIR, /opt/launcher/frontend and `embedded` that is there.
std::optional<FrontendFS> GetFrontendFS(os::EmbeddedFiles embedded);

}  // namespace tovak::daemon
