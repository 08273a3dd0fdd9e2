// A package service on loopback, and small packages to publish on it.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "backend/pkg/packageclient/client.h"
#include "base/archive/testing/builder.h"
#include "base/http/testing/testing.h"

namespace tovak::test {

// A package whose files unpack to these names.
std::string Package(std::vector<TarMember> files);

// Whether a process exists and has not exited.
bool IsAlive(int pid);

class PackageService {
 public:
  using Metadata = packageclient::MainMetadataResponse;

  // Makes this the newest build of `name`. Its digest is "digest-<version>".
  Metadata Publish(const std::string& name, const std::string& version, std::string package);
  // Called before each download is answered; it may wait, or spoil the content.
  using DownloadHook = std::function<void(const Context&, const Metadata&, std::string& content)>;
  void OnDownload(DownloadHook hook) { hook_.Set(std::move(hook)); }

  std::string url() const { return server_.url(); }
  std::vector<HttpServer::Seen> seen() const { return server_.seen(); }
  size_t downloads() const { return downloads_; }

 private:
  struct Build {
    Metadata metadata;
    std::string package;
  };
  void serve(http::Request& request, http::ResponseWriter& reply);

  Guarded<std::vector<Build>> builds_;
  Guarded<DownloadHook> hook_;
  std::atomic<size_t> downloads_ = 0;
  HttpServer server_{std::bind_front(&PackageService::serve, this)};
};

}  // namespace tovak::test
