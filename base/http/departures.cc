#include "base/http/departures.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>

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
  std::array<epoll_event, kBatch> events;
  int count = kBatch;
  // A batch that came back full may have left more behind.
  while (count == kBatch) {
    count = epoll_wait(epoll_.get(), events.data(), kBatch, 0);
    // Copies: the events are packed, and their fields not aligned for a reference.
    for (int i = 0; i < count; ++i) tell(events[i].data.u64, events[i].events);
  }
}

void Departures::tell(uint64_t id, uint32_t events) {
  std::shared_ptr<Client> client;
  {
    const auto watched = watched_.Lock();
    const auto found = watched->find(id);
    if (found == watched->end()) return;
    client = found->second;
  }
  const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
  std::optional<CancelContext> present;
  {
    const std::lock_guard lock(client->mutex);
    client->finished = true;
    if (client->gone || !(broken || client->endsWithFinish())) return;
    client->gone = true;
    present = std::exchange(client->present, std::nullopt);
  }
  if (present) present->Cancel();
}

}  // namespace tovak::http
