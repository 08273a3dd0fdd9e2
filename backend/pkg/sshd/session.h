#pragma once

#include <libssh/callbacks.h>
#include <poll.h>

#include <optional>
#include <string>

#include "backend/pkg/sshd/keys.h"
#include "backend/pkg/sshd/shell.h"

namespace tovak::sshd {

// One session channel, driven by its connection's poll loop.
//
// Nearly any call into libssh may handle packets and so run callbacks, of any channel. Callbacks
// therefore only take notes, and Step acts on them.
class Session {
 public:
  // `peer` is "user=... remote=...", for the log.
  Session(ssh_channel channel, std::string peer);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // What to wait for besides the connection's socket, and for how long at most.
  pollfd Interest() const;
  std::optional<Duration> Patience() const;

  // Does what can be done without waiting. `events` are those that Interest met with.
  void Step(short events);
  bool Over() const { return over_; }

 private:
  enum class Stage {
    kIdle,       // Nothing was asked for yet.
    kRequested,  // A shell or a command was.
    kRunning,
    kDrained,  // The terminal has no more to say, but the shell has yet to exit.
    kExited,   // The status is known, and follows the last output.
  };

  void listen();
  int request(bool has_command);
  void start();
  void refuse(int status, std::string_view message);
  void copyInput();
  void readTerminal();
  void sendOutput();
  void collectShell();
  void finish();
  // How much output the client is ready for.
  size_t room() const;

  const Owned<ssh_channel, ssh_channel_free> channel_;
  const std::string peer_;
  ssh_channel_callbacks_struct callbacks_{};

  Stage stage_ = Stage::kIdle;
  bool over_ = false;
  std::optional<std::string> term_;  // None without a pseudo-terminal request.
  winsize size_{};
  bool has_command_ = false;

  std::optional<Shell> shell_;
  bool input_waiting_ = false;  // In libssh's buffer, where it holds the client's window shut.
  std::string input_, output_;  // Taken from one side, and not yet accepted by the other.
  int exit_status_ = 0;
};

}  // namespace tovak::sshd
