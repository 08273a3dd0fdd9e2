#include "backend/pkg/sshd/server.h"

#include <poll.h>

#include <csignal>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/sshd/keys.h"
#include "base/net/socket.h"
#include "base/os/file.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::sshd {
namespace {

using test::ErrorOf;
using test::Eventually;
using test::Must;
using testing::HasSubstr;

Key newKey() {
  ssh_key key = nullptr;
  ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
  return Key(key);
}

class Client {
 public:
  explicit Client(int port) {
    const bool no = false;
    const long timeout = 60;
    ssh_options_set(ssh(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(ssh(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(ssh(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh(), SSH_OPTIONS_USER, "anyone");
    ssh_options_set(ssh(), SSH_OPTIONS_TIMEOUT, &timeout);
    EXPECT_EQ(ssh_connect(ssh()), SSH_OK) << ssh_get_error(ssh());
  }

  ssh_session ssh() const { return ssh_.get(); }
  bool Login(const Key& key) const {
    return ssh_userauth_publickey(ssh(), nullptr, key.get()) == SSH_AUTH_SUCCESS;
  }

  // Null when refused. A channel lives as long as its client.
  ssh_channel Open(bool pty) const {
    const ssh_channel channel = ssh_channel_new(ssh());
    if (ssh_channel_open_session(channel) != SSH_OK) return nullptr;
    if (pty) ssh_channel_request_pty_size(channel, "vt220", 100, 30);
    return channel;
  }

  ssh_channel Shell() const {
    const ssh_channel channel = Open(true);
    EXPECT_EQ(ssh_channel_request_shell(channel), SSH_OK);
    return channel;
  }

 private:
  Owned<ssh_session, ssh_free> ssh_{ssh_new()};
};

// Types `input`, and reads until `until` shows or the output ends.
std::string converse(ssh_channel channel, std::string_view input, std::string_view until = "<end>",
                     bool errors = false) {
  if (!input.empty()) ssh_channel_write(channel, input.data(), input.size());
  std::string heard;
  std::array<char, 65536> buffer;
  while (!heard.contains(until)) {
    const int size =
        ssh_channel_read_timeout(channel, buffer.data(), buffer.size(), errors, 60'000);
    if (size <= 0) break;
    heard.append(buffer.data(), size);
  }
  return heard;
}

struct SshdTest : testing::Test {
  void SetUp() override {
    const std::string line = R"(command="a \" b",no-pty ssh-ed25519 )" + WireEncoding(key.get());
    server = Must(Server::New(fmt::format("127.0.0.1:{}", port), dir / "data/key", line + " me\n"));
    tasks.Go([this](const Context& ctx) { EXPECT_OK(server->Run(ctx)); });
    ASSERT_TRUE(Eventually([&] { return log.Has("[sshd] Listening on"); }));
  }

  Client login() {
    Client client(port);
    EXPECT_TRUE(client.Login(key));
    return client;
  }

  test::LogCapture log;
  test::TempDir dir;
  const Key key = newKey();
  const int port = Must(net::Listener::Tcp("127.0.0.1:0")).Port();
  std::unique_ptr<Server> server;
  TaskGroup tasks;
};

TEST(Sshd, ListensOnLoopbackOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"[::1]:2222", "no error"},
      {"localhost:2222", "no error"},
      {"0.0.0.0:2222", R"(address "0.0.0.0:2222" is not loopback)"},
      {":2222", R"(address ":2222" must be loopback)"},
      {"x", R"(invalid address "x": address x: missing port in address)"},
  };
  for (const auto& [address, error] : cases)
    EXPECT_EQ(ErrorOf(Server::New(address, "k", "")), error);
}

TEST(Sshd, ReplacesABrokenHostKeyPrivatelyAndKeepsTheNewOne) {
  const test::LogCapture log;
  const test::TempDir dir;
  const std::string path = dir.Write("key", "garbage", 0644);
  const std::string first = WireEncoding(Must(LoadOrCreateHostKey(path)).get());
  EXPECT_NE(first, "");
  EXPECT_TRUE(log.Has("is unreadable, regenerating"));
  EXPECT_EQ(Must(os::Stat(path)).permissions(), 0600);
  EXPECT_EQ(WireEncoding(Must(LoadOrCreateHostKey(path)).get()), first);
  EXPECT_FALSE(LoadOrCreateHostKey(dir.path()));
}

TEST_F(SshdTest, AdmitsOnlyASignatureOfTheCurrentKey) {
  EXPECT_FALSE(Client(port).Login(newKey()));
  const Client prober(port);
  EXPECT_EQ(ssh_userauth_try_publickey(prober.ssh(), nullptr, key.get()), SSH_AUTH_SUCCESS);
  EXPECT_EQ(prober.Open(false), nullptr);

  EXPECT_EQ(ErrorOf(server->SetAuthorizedKey("ssh-ed25519 AAAA")),
            "parse authorized key: ssh: no key found");
  EXPECT_TRUE(Client(port).Login(key));
  EXPECT_OK(server->SetAuthorizedKey(""));
  EXPECT_FALSE(Client(port).Login(key));
}

TEST_F(SshdTest, ShellsFollowResizesOutliveStopAndReportTheirEnd) {
  const Client client = login();
  const ssh_channel shell = client.Shell(), killed = client.Shell();
  server->Stop();
  tasks.Wait();
  EXPECT_THAT(converse(shell, "echo $TERM $(stty size)\n", "30 100"), HasSubstr("vt220 30 100"));
  ssh_channel_change_pty_size(shell, 90, 20);
  const std::string output = converse(shell, "stty size; head -c 3000000 /dev/zero; exit 3\n");
  EXPECT_TRUE(output.contains("20 90"));
  EXPECT_EQ(std::ranges::count(output, '\0'), 3'000'000);
  EXPECT_EQ(ssh_channel_get_exit_status(shell), 3);

  converse(killed, "kill -KILL $$\n");
  EXPECT_EQ(ssh_channel_get_exit_status(killed), -1);
}

TEST_F(SshdTest, TakesMoreInputThanTheTerminalHolds) {
  const Client client = login();
  const ssh_channel shell = client.Shell();
  converse(shell, "stty raw -echo; echo $((6*7))=; head -c 2000000 | wc -c; exit\n", "42=");
  EXPECT_THAT(converse(shell, std::string(2'000'000, 'x')), HasSubstr("2000000"));
}

TEST_F(SshdTest, RefusesAllButAShellOnATerminal) {
  const Client client = login();
  for (const bool pty : {false, true}) {
    const ssh_channel channel = client.Open(pty);
    ssh_channel_request_exec(channel, "true");
    EXPECT_THAT(converse(channel, "", "\n", true),
                HasSubstr(pty ? "remote command execution is disabled" : "PTY required"));
    EXPECT_EQ(ssh_channel_get_exit_status(channel), 1);
  }
  EXPECT_NE(ssh_channel_request_subsystem(client.Open(false), "sftp"), SSH_OK);
  EXPECT_NE(ssh_channel_open_forward(ssh_channel_new(client.ssh()), "127.0.0.1", port, "a", 1),
            SSH_OK);
  EXPECT_NE(ssh_channel_listen_forward(client.ssh(), "127.0.0.1", 0, nullptr), SSH_OK);
}

TEST_F(SshdTest, AClosedChannelHangsUpOnItsShellAndLeavesTheClientIn) {
  const Client client = login();
  const ssh_channel channel = client.Shell();
  converse(channel, fmt::format("echo $$ >{}; echo $((6*7))=; exec sleep 600\n", dir / "pid"),
           "42=");
  const pid_t shell = text::ToInt(text::TrimSpace(dir.Read("pid"))).value();
  ssh_channel_close(channel);
  // Signal 0 reaches a zombie too, so this also shows that the shell was collected.
  EXPECT_TRUE(Eventually([&] { return kill(shell, 0) != 0; }));
  EXPECT_TRUE(Eventually([&] { return log.Has("Session closed: user=anyone remote=127.0.0.1:"); }));
  EXPECT_THAT(converse(client.Shell(), "echo $((6*7))=; exit\n"), HasSubstr("42="));
}

TEST_F(SshdTest, AVanishedClientLeavesNothingBehindEvenIfItsShellResists) {
  const size_t descriptors = test::DescriptorCount();
  pid_t shell = 0;
  {
    const Client client = login();
    const auto script =
        fmt::format("trap '' HUP; echo $$ >{}; echo $((6*7))=; exec sleep 600\n", dir / "pid");
    converse(client.Shell(), script, "42=");
    shell = text::ToInt(text::TrimSpace(dir.Read("pid"))).value();
  }
  ASSERT_TRUE(Eventually([&] { return log.Has("Session closed: user=anyone remote=127.0.0.1:"); }));
  EXPECT_NE(kill(shell, 0), 0);
  // One is the descriptor of the accepting context, which is made on first use.
  EXPECT_TRUE(Eventually([&] { return test::DescriptorCount() <= descriptors + 1; }));
}

// Whether the server hangs up within `patience`, whatever it says first.
bool hangsUp(net::Socket& socket, Duration patience) {
  const Context ctx = Context().WithTimeout(patience);
  for (char buffer[512];;) {
    const auto read = socket.Read(ctx, buffer);
    if (!read) return !read.error().Is(net::kErrTimeout);
    if (*read == 0) return true;
  }
}

// A server with a key of its own on a free port, serving until it goes.
struct Running {
  explicit Running(Limits limits = {})
      : server(Must(
            Server::New(address, dir / "key", "ssh-ed25519 " + WireEncoding(key.get()), limits))) {
    tasks.Go([&](const Context& ctx) { EXPECT_OK(server->Run(ctx)); });
    EXPECT_TRUE(Eventually([&] { return log.Has("[sshd] Listening on"); }));
  }

  const test::LogCapture log;
  const test::TempDir dir;
  const Key key = newKey();
  const int port = Must(net::Listener::Tcp("127.0.0.1:0")).Port();
  const std::string address = fmt::format("127.0.0.1:{}", port);
  const std::unique_ptr<Server> server;
  TaskGroup tasks;
};

TEST(Sshd, BoundsWhatClientsHoldBeforeTheyLogIn) {
  const Running running({.login_grace = 1s, .unauthenticated = 2});
  const std::string& address = running.address;
  const Key& key = running.key;
  const int port = running.port;

  const Instant start = SystemClock().Monotonic();
  std::vector<net::Socket> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(Must(net::DialTcp({}, address)));
  EXPECT_FALSE(hangsUp(silent[0], 300ms));
  // The third takes the place of one of the first two.
  silent.push_back(Must(net::DialTcp({}, address)));
  EXPECT_NE(hangsUp(silent[0], 500ms), hangsUp(silent[1], 500ms));
  EXPECT_FALSE(hangsUp(silent[2], 100ms));
  for (net::Socket& socket : silent) EXPECT_TRUE(hangsUp(socket, 5s));
  EXPECT_GE(SystemClock().Since(start), 1s);

  // Those that have logged in count no more, and keep their shells past the grace.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    EXPECT_TRUE(clients.back()->Login(key));
  }
  Context().Sleep(1200ms);
  EXPECT_THAT(converse(clients[0]->Shell(), "echo $((6*7))=; exit\n"), HasSubstr("42="));
}

// Holds `count` connections that send nothing, or a greeting only, and opens another whenever the
// server drops one, after `pause`.
struct Squatters {
  size_t count;
  bool greet;
  Duration pause;
};

void squat(const Context& ctx, const std::string& address, Squatters squatters,
           std::atomic<size_t>& renewed) {
  const auto dial = [&] {
    auto socket = net::DialTcp(ctx, address);
    if (socket && squatters.greet) (void)socket->Write(ctx, "SSH-2.0-squatter\r\n");
    return socket;
  };
  std::vector<net::Socket> held;
  for (size_t i = 0; i < squatters.count; ++i) held.push_back(Must(dial()));
  std::vector<pollfd> polled(held.size() + 1);
  while (!ctx.Done()) {
    for (size_t i = 0; i < held.size(); ++i) polled[i] = {.fd = held[i].fd(), .events = POLLIN};
    polled.back() = {.fd = ctx.fd(), .events = POLLIN};
    poll(polled.data(), polled.size(), -1);
    for (size_t i = 0; i < held.size() && !ctx.Done(); ++i) {
      char buffer[512];
      if (polled[i].revents == 0) continue;
      if (const auto read = held[i].Read(ctx, buffer); read && *read > 0) continue;
      if (!ctx.Sleep(squatters.pause)) break;
      if (auto socket = dial()) {
        held[i] = *std::move(socket);
        ++renewed;
      }
    }
  }
}

bool logsIn(int port, const Key& key) {
  const Owned<ssh_session, ssh_free> ssh(ssh_new());
  const bool no = false;
  const long timeout = 10;
  ssh_options_set(ssh.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(ssh.get(), SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(ssh.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(ssh.get(), SSH_OPTIONS_USER, "anyone");
  ssh_options_set(ssh.get(), SSH_OPTIONS_TIMEOUT, &timeout);
  return ssh_connect(ssh.get()) == SSH_OK &&
         ssh_userauth_publickey(ssh.get(), nullptr, key.get()) == SSH_AUTH_SUCCESS;
}

TEST(Sshd, ANewcomerLogsInPastThoseWhoKeepTheBoundFull) {
  const size_t bound = Limits().unauthenticated;
  const Squatters cases[] = {
      {.count = bound, .greet = false, .pause = 0s},
      {.count = 10 * bound, .greet = false, .pause = 0s},
      {.count = bound, .greet = true, .pause = 50ms},
  };
  for (const Squatters& squatters : cases) {
    SCOPED_TRACE(fmt::format("{} squatters, greeting {}", squatters.count, squatters.greet));
    // Before the server, whose tasks (the squatters' among them) end only when it does.
    std::atomic<size_t> renewed = 0;
    Running running;
    const std::string& address = running.address;
    const int port = running.port;
    const size_t threads = test::ThreadCount(), descriptors = test::DescriptorCount();

    running.tasks.Go([&](const Context& ctx) { squat(ctx, address, squatters, renewed); });
    // Their own thread, and one for each that the server holds.
    ASSERT_TRUE(Eventually([&] { return test::ThreadCount() >= threads + 1 + bound; }));
    size_t most_threads = 0, most_descriptors = 0;
    std::vector<int> tries;
    for (int login = 0; login < 10; ++login) {
      int attempts = 1;
      while (!logsIn(port, running.key) && attempts < 10) ++attempts;
      tries.push_back(attempts);
      most_threads = std::max(most_threads, test::ThreadCount());
      most_descriptors = std::max(most_descriptors, test::DescriptorCount());
    }
    EXPECT_LE(std::ranges::max(tries), 5) << fmt::format("{}", fmt::join(tries, " "));
    EXPECT_GT(renewed, 0u) << "the squatters were not put to the test";
    // The squatters' sockets are in this process too.
    EXPECT_LE(most_threads, threads + 1 + bound + 8);
    EXPECT_LE(most_descriptors, descriptors + squatters.count + 2 * bound + 8);
  }
}

}  // namespace
}  // namespace tovak::sshd
