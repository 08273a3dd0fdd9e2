#include "backend/pkg/sshd/session.h"

#include <libssh/server.h>

#include <algorithm>
#include <array>

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::sshd {
namespace {

constexpr size_t kChunkSize = 32 << 10;
// Output is held back during a key exchange, whose end nothing announces.
constexpr Duration kResendInterval = 50ms;
constexpr int kNoShellStatus = 126;

// What libssh wants a request's callback to answer.
constexpr int kAccepted = 0, kRefused = -1;

Session& self(void* userdata) { return *static_cast<Session*>(userdata); }

winsize sizeOf(int width, int height) {
  return {.ws_row = static_cast<uint16_t>(height), .ws_col = static_cast<uint16_t>(width)};
}

}  // namespace

Session::Session(ssh_channel channel, std::string peer)
    : channel_(channel), peer_(std::move(peer)) {
  listen();
}

Session::~Session() {
  // The library keeps a channel until the client has closed it too.
  ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  shell_.reset();
  if (stage_ > Stage::kRequested) launcherlog::Info("[sshd] Session closed: {}", peer_);
}

// A request without a callback, such as that for a subsystem, is refused.
void Session::listen() {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_pty_request_function = [](ssh_session, ssh_channel, const char* term,
                                               int width, int height, int, int, void* session) {
    self(session).term_ = term;
    self(session).size_ = sizeOf(width, height);
    return kAccepted;
  };
  callbacks_.channel_pty_window_change_function = [](ssh_session, ssh_channel, int width,
                                                     int height, int, int, void* session) {
    self(session).size_ = sizeOf(width, height);
    if (self(session).shell_) self(session).shell_->Resize(self(session).size_);
    return kAccepted;
  };
  callbacks_.channel_shell_request_function = [](ssh_session, ssh_channel, void* session) {
    return self(session).request(false);
  };
  callbacks_.channel_exec_request_function = [](ssh_session, ssh_channel, const char* command,
                                                void* session) {
    return self(session).request(*command != '\0');
  };
  callbacks_.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t, int,
                                        void* session) {
    self(session).input_waiting_ = true;
    return 0;  // Bytes consumed.
  };
  callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* session) {
    self(session).over_ = true;
  };
  ssh_set_channel_callbacks(channel_.get(), &callbacks_);
}

int Session::request(bool has_command) {
  if (stage_ != Stage::kIdle) return kRefused;
  stage_ = Stage::kRequested;
  has_command_ = has_command;
  return kAccepted;
}

pollfd Session::Interest() const {
  if (stage_ == Stage::kDrained) return {.fd = shell_->process().exit_fd(), .events = POLLIN};
  short events = 0;
  if (stage_ == Stage::kRunning && output_.empty() && room() > 0) events |= POLLIN;
  if (stage_ == Stage::kRunning && (input_waiting_ || !input_.empty())) events |= POLLOUT;
  // A terminal that has hung up is reported even when nothing is asked of it.
  return {.fd = events != 0 ? shell_->terminal() : -1, .events = events};
}

std::optional<Duration> Session::Patience() const {
  if (over_ || stage_ == Stage::kRequested) return 0s;
  if (!output_.empty()) return kResendInterval;
  return std::nullopt;
}

void Session::Step(short events) {
  if (over_) return;
  if (stage_ == Stage::kRequested) start();
  if (stage_ == Stage::kRunning) {
    copyInput();
    if (events & POLLHUP) input_.clear();  // Nobody is left to read it.
    readTerminal();
  }
  sendOutput();
  if (stage_ == Stage::kDrained && shell_->process().Exited()) collectShell();
  if (stage_ == Stage::kExited && output_.empty()) finish();
}

void Session::start() {
  launcherlog::Info("[sshd] Session opened: {}", peer_);
  if (!term_) {
    return refuse(1, "interactive PTY required (non-PTY exec is disabled on this launcher)");
  }
  if (has_command_) {
    return refuse(1, "remote command execution is disabled; use the interactive shell");
  }
  const auto program = PickShell();
  if (!program) {
    return refuse(kNoShellStatus, fmt::format("no usable shell found: {}", program.error()));
  }
  auto shell = Shell::Start(*program, *term_, size_);
  if (!shell) return refuse(1, fmt::format("failed to start pty: {}", shell.error()));
  shell_.emplace(*std::move(shell));
  stage_ = Stage::kRunning;
}

void Session::refuse(int status, std::string_view message) {
  output_ = fmt::format("{}\n", message);
  exit_status_ = status;
  stage_ = Stage::kExited;
}

void Session::copyInput() {
  if (input_.empty() && std::exchange(input_waiting_, false)) {
    std::array<char, kChunkSize> buffer;
    const int count = ssh_channel_read_nonblocking(channel_.get(), buffer.data(), buffer.size(), 0);
    if (count > 0) {
      input_.assign(buffer.data(), count);
      input_waiting_ = true;
    }
  }
  if (input_.empty()) return;
  const ssize_t written = write(shell_->terminal(), input_.data(), input_.size());
  if (written >= 0) {
    input_.erase(0, written);
  } else if (errno != EAGAIN && errno != EINTR) {
    input_.clear();
  }
}

void Session::readTerminal() {
  const size_t wanted = std::min(room(), kChunkSize);
  if (wanted == 0 || !output_.empty()) return;
  std::array<char, kChunkSize> buffer;
  const auto count = os::ReadSome(shell_->terminal(), std::span(buffer).first(wanted));
  if (count.value_or(0) > 0) {
    output_.assign(buffer.data(), *count);
  } else if (count || count.error().Errno() != EAGAIN) {
    stage_ = Stage::kDrained;
  }
}

void Session::sendOutput() {
  const auto size = static_cast<uint32_t>(std::min(output_.size(), room()));
  if (size == 0) return;
  // Without a shell, the output is the reason why there is none.
  const auto send = shell_ ? ssh_channel_write : ssh_channel_write_stderr;
  const int sent = send(channel_.get(), output_.data(), size);
  if (sent == SSH_ERROR) over_ = true;
  if (sent > 0) output_.erase(0, sent);
}

void Session::collectShell() {
  const auto status = shell_->process().Wait();
  exit_status_ = status ? status->code : 1;
  stage_ = Stage::kExited;
}

void Session::finish() {
  ssh_channel_request_send_exit_status(channel_.get(), exit_status_);
  ssh_channel_close(channel_.get());
  over_ = true;
}

// The library would queue without limit for a client that opens its window and then stops reading.
size_t Session::room() const {
  const bool congested =
      ssh_get_status(ssh_channel_get_session(channel_.get())) & SSH_WRITE_PENDING;
  return congested ? 0 : ssh_channel_window_size(channel_.get());
}

}  // namespace tovak::sshd
