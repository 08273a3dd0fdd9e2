/*
 * Helpers that give a test its own files, environment and patience, and undo what they changed
 * when their scope ends. The counts of threads and descriptors come from listing the process's
 * entries in /proc.
 */
#include "base/testing/testing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

size_t countEntries(const char* directory) {
  return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
}

}  // namespace

bool Eventually(const std::function<bool()>& condition, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is looked at before the clock, so it is tried at least once, and once more after
  // the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TempDir::TempDir() : path_(fs::temp_directory_path() / "tovak-test-XXXXXX") {
  // mkdtemp replaces the X's in place, so path_ then holds the real name.
  if (!mkdtemp(path_.data())) throw std::runtime_error(Error::FromErrno().message());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return fmt::format("{}/{}", path_, name);
}

std::string TempDir::Write(std::string_view name, std::string_view content, int mode) const {
  const fs::path file = *this / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  // Set after writing, so the umask does not alter the mode and a read-only file can still be
  // filled.
  fs::permissions(file, static_cast<fs::perms>(mode));
  return file;
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream file(*this / name, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool TempDir::Has(std::string_view name) const {
  // Does not follow links, so a dangling one counts as present.
  return fs::exists(fs::symlink_status(*this / name));
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the change, which may invalidate the pointer; a variable that was unset leaves
  // previous_ empty and is unset again at the end.
  if (const char* previous = getenv(name_.c_str())) previous_ = previous;
  setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, previous_); }

size_t ThreadCount() { return countEntries("/proc/self/task"); }
size_t DescriptorCount() { return countEntries("/proc/self/fd"); }

}  // namespace tovak::test
