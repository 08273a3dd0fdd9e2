// How many progress streams each browser holds at once.
//
// A browser opens only a few connections to one host and shares them among all its tabs, so the
// console keeps its progress streams to a few across the tabs of a browser. Where the browser gives
// it no locks, the tabs count among themselves, and a tab that has stopped answering looks to the
// others like one that is gone, although its stream is still open. The server sees its streams as
// they are, so it keeps the count that the tabs cannot.

#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::setup {

// The console names its browser on every progress stream with this query parameter: a random name
// that the browser keeps for the console's origin.
inline constexpr std::string_view kBrowserParameter = "browser";
inline constexpr size_t kProgressStreamsPerBrowser = 3;

// A browser's name is up to 64 letters, digits, "-" and "_", so that what is kept of it is small.
bool IsBrowserName(std::string_view name);

// Any thread may call any method.
class BrowserStreams {
 public:
  explicit BrowserStreams(size_t per_browser) : per_browser_(per_browser) {}
  BrowserStreams(const BrowserStreams&) = delete;
  BrowserStreams& operator=(const BrowserStreams&) = delete;

  // One stream of a browser, counted until it is destroyed. The counter must outlive it.
  class Stream {
   public:
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&&) = delete;
    ~Stream();

   private:
    friend class BrowserStreams;
    Stream(BrowserStreams& owner, std::string browser)
        : owner_(&owner), browser_(std::move(browser)) {}

    BrowserStreams* owner_;
    std::string browser_;
  };

  // Counts one more stream of `browser`; none when it already holds its share.
  std::optional<Stream> Take(std::string browser);

  // How many streams `browser` holds now.
  size_t Held(std::string_view browser) const;
  // How many browsers hold any. A browser is kept only while it holds a stream, so this is bounded
  // by the streams the server holds at once.
  size_t Browsers() const;

 private:
  void release(const std::string& browser);

  const size_t per_browser_;
  mutable std::mutex mu_;
  std::map<std::string, size_t, std::less<>> held_;  // Only browsers that hold any.
};

}  // namespace tovak::setup
