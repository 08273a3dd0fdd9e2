#include "base/http/departures.h"

#include <sys/epoll.h>

namespace tovak::http {

Departures::Watch::Watch(Departures& departures, const net::Socket& socket)
    : departures_(departures), fd_(socket.fd()), id_(departures.next_id_++) {
  departures_.watched_.Lock()->emplace(id_, client_);
  // Edge-triggered: a hang-up is told once, and is remembered.
  epoll_event interest{.events = EPOLLRDHUP | EPOLLET, .data = {.u64 = id_}};
  epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_ADD, fd_, &interest);
}

Departures::Watch::~Watch() {
  epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
  departures_.watched_.Lock()->erase(id_);
}

void Departures::Tell() {
  for (epoll_event event; epoll_wait(epoll_.get(), &event, 1, 0) == 1;) {
    // A copy: the event is packed, and its field not aligned for a reference.
    const uint64_t id = event.data.u64;
    std::shared_ptr<Client> client;
    {
      const auto watched = watched_.Lock();
      const auto found = watched->find(id);
      if (found == watched->end()) continue;
      client = found->second;
    }
    std::optional<CancelContext> present;
    {
      const std::lock_guard lock(client->mutex);
      client->gone = true;
      present = std::exchange(client->present, std::nullopt);
    }
    if (present) present->Cancel();
  }
}

}  // namespace tovak::http
