#include "core/pkg/cmd/util/file.h"

#include "base/os/file.h"
#include "base/text/text.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::util {

bool FileExists(const std::string& path) {
  auto info = os::Stat(path);
  if (!info && !os::IsNotExist(info)) {
    tovaklog::Warnf("file-exists: {}: {}", text::Quote(path), info.error());
  }
  return info && !info->IsDir();
}

Result<void> SaveDataToFile(const std::string& path, std::string_view data) {
  return os::WriteFile(path, data, 0600);
}

}  // namespace tovak::util
