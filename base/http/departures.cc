#include "base/http/departures.h"

#include <sys/epoll.h>
#include <sys/socket.h>

namespace tovak::http {

Departures::Watch::Watch(Departures& departures, const net::Socket& socket)
    : departures_(departures),
      fd_(socket.fd()),
      id_(departures.next_id_++),
      client_(std::make_shared<Client>(fd_)) {
  departures_.watched_.Lock()->emplace(id_, client_);
  // Edge-triggered: each hang-up is told once, and is remembered. A reset and a shut-down socket
  // are told whatever the set asks for.
  epoll_event interest{.events = EPOLLRDHUP | EPOLLET, .data = {.u64 = id_}};
  epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_ADD, fd_, &interest);
}

Departures::Watch::~Watch() {
  epoll_ctl(departures_.epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
  departures_.watched_.Lock()->erase(id_);
}

bool Departures::Client::endsWithFinish() const {
  if (!listening) return false;
  // What came before the FIN is its client's request yet to be read: the handler's read that
  // comes to the end of it tells whether it was whole.
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void Departures::Watch::Listening(bool listening) {
  std::optional<CancelContext> present;
  {
    const std::lock_guard lock(client_->mutex);
    client_->listening = listening;
    if (client_->gone || !client_->finished || !client_->endsWithFinish()) return;
    client_->gone = true;
    present = std::exchange(client_->present, std::nullopt);
  }
  if (present) present->Cancel();
}

bool Departures::Watch::Gone() const {
  const std::lock_guard lock(client_->mutex);
  return client_->gone;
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
    const bool broken = (event.events & (EPOLLHUP | EPOLLERR)) != 0;
    std::optional<CancelContext> present;
    {
      const std::lock_guard lock(client->mutex);
      client->finished = true;
      if (client->gone || !(broken || client->endsWithFinish())) continue;
      client->gone = true;
      present = std::exchange(client->present, std::nullopt);
    }
    if (present) present->Cancel();
  }
}

}  // namespace tovak::http
