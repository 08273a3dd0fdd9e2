// Threads that help the door take newcomers from the listener's queue. Private to this folder.
//
// A peer that renews its connections as fast as they are refused would keep the listener's queue
// full, and others' newcomers in it, if the door's one thread took them all. While the door says
// so, a few threads take from the queue too: they turn away at once those that the roster refuses
// at a look, and hand every other newcomer on to the door, which alone gives places. They leave
// once no newcomer has come for a while.

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net/socket.h"
#include "base/os/fd.h"

namespace tovak::http {

// How long the door, or a taker, waits before it tries again to take newcomers, when the system has
// no descriptor to give.
inline constexpr std::chrono::milliseconds kShortOfDescriptors{50};

// Says on standard error that a newcomer was closed for what failed in taking it; the door and the
// takers go on with the others.
void ReportClosed(const std::exception& failure);

class Takers {
 public:
  // A newcomer handed on, with its client's address and its peer.
  struct Newcomer {
    net::Socket socket;
    std::string address;
    std::string peer;
  };

  // What the takers know of the door. Each is called from a taker's thread but `welcome`, and
  // none may wait.
  struct Door {
    // Who a newcomer from an address counts for.
    std::function<std::string(const std::string& address)> peer_of;
    // Whether a newcomer of this peer is to be turned away at once.
    std::function<bool(const std::string& peer)> refuses;
    // Answers a newcomer that is turned away, and closes it.
    std::function<void(const net::Socket& socket)> refuse;
    // Runs `act` on the door's thread, later.
    std::function<void(std::function<void()> act)> post;
    // On the door's thread: a newcomer handed on, to be welcomed.
    std::function<void(Newcomer newcomer)> welcome;
  };

  // The door and `listener` must outlive them.
  Takers(const net::Listener& listener, Door door);
  Takers(const Takers&) = delete;
  Takers& operator=(const Takers&) = delete;
  ~Takers() { Stop(); }

  // On the door's thread: they begin to take, unless they are taking already or have been
  // stopped. Without a descriptor or threads for them, the door goes on alone.
  void Start();

  // They end, once they have handed on what they hold: those that they take meanwhile, and every
  // one after, are refused. On the door's thread, or once it has left.
  void Stop();

 private:
  // On a taker's thread, until they stop or no newcomer comes for a while.
  void take();
  // Those that have left are joined, on the door's thread.
  void joinLeft();
  // From a taker: the door is to welcome it. Waits while the door has enough of them to see to.
  void handOn(net::Socket socket, std::string address, std::string peer);
  // On the door's thread: those handed on since it last looked.
  void welcomeHandedOn();

  const net::Listener& listener_;
  const Door door_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> at_work_ = 0;  // Of the threads, those that have not left.
  os::Fd end_;                       // What wakes them to end.
  std::atomic<bool> ending_ = false;
  std::mutex mutex_;
  std::condition_variable taken_;  // The door took what they handed on.
  std::vector<Newcomer> handed_on_;
};

}  // namespace tovak::http
