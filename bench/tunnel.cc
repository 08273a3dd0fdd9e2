// Runs the tunnel that tunnel.py measures, until it is killed.

#include "backend/pkg/tunnel/manager.h"
#include "base/os/file.h"

using namespace tovak;

namespace {

Result<void> run(const std::vector<std::string>& args) {
  if (args.size() != 6) return Fail("usage: tunnel ID TENANT EDGE EDGE_NAME TARGET PEM_FILE");
  const std::string pem = TRY(os::ReadFile(args[5]));
  const auto manager = TRY(tunnel::Manager::New({.launcher_id = args[0],
                                                 .tenant_domain = args[1],
                                                 .upstream = args[2],
                                                 .upstream_sni = args[3],
                                                 .local_http_addr = args[4],
                                                 .cert_pem = pem,
                                                 .key_pem = pem}));
  TaskGroup tasks;
  TRY(manager->Start({}, tasks));
  tasks.Wait();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto ran = run({argv + 1, argv + argc});
  if (!ran) fmt::print(stderr, "{}\n", ran.error());
  return ran ? 0 : 1;
}
