#include "backend/pkg/setup/progress_streams.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::setup {
namespace {

// Any client may ask for streams as often as it likes, so their count is logged only at the debug
// level, which an operator turns on to see it. The name is left out: whoever reads the log could
// otherwise take the browser's share.
void logHeld(size_t held) { launcherlog::Debug("[SSE] Progress streams of one browser: {}", held); }

}  // namespace

bool IsBrowserName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

BrowserStreams::Stream::Stream(Stream&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), browser_(std::move(other.browser_)) {}

BrowserStreams::Stream::~Stream() {
  if (owner_ != nullptr) owner_->release(browser_);
}

std::optional<BrowserStreams::Stream> BrowserStreams::Take(std::string browser) {
  size_t held = 0;
  bool refused = false;
  {
    const std::lock_guard lock(mu_);
    size_t& count = held_[browser];
    refused = count >= per_browser_;
    held = refused ? count : ++count;
  }
  if (refused) {
    launcherlog::Debug("[SSE] A browser that holds {} progress streams is refused another", held);
    return std::nullopt;
  }
  logHeld(held);
  return Stream(*this, std::move(browser));
}

size_t BrowserStreams::Held(std::string_view browser) const {
  const std::lock_guard lock(mu_);
  const auto found = held_.find(browser);
  return found == held_.end() ? 0 : found->second;
}

size_t BrowserStreams::Browsers() const {
  const std::lock_guard lock(mu_);
  return held_.size();
}

void BrowserStreams::release(const std::string& browser) {
  size_t held = 0;
  {
    const std::lock_guard lock(mu_);
    const auto found = held_.find(browser);
    if (found == held_.end()) return;
    held = --found->second;
    if (held == 0) held_.erase(found);
  }
  logHeld(held);
}

}  // namespace tovak::setup
