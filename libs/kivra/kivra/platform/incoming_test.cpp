#include "kivra/platform/incoming.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/channel.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::platform::incoming {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kApp = "incoming-test";

// Sends `bytes` over a fresh connection and waits until the listener has closed it.
void send_raw(const fs::path& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char byte;
  (void)::recv(fd, &byte, 1, 0);  // returns once the listener is done with the connection
  ::close(fd);
}

class Incoming : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0); }
  support::TempDir runtime_;
  support::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  std::pair<base::Sender<Message>, base::Receiver<Message>> channel_ = base::channel<Message>(16);
  std::function<void(Message)> deliver() {
    return [sender = channel_.first](Message m) mutable { (void)sender.send(m); };
  }
};

TEST_F(Incoming, ASecondLaunchReopensTheFirst) {
  auto listener = Listener::open(kApp, deliver());
  ASSERT_TRUE(listener) << listener.error().alternate();
  EXPECT_EQ(listener->path(), runtime_.path() / "kivra-incoming-test.sock");
  EXPECT_EQ(socket_path(kApp), listener->path());
  struct stat info {};
  ASSERT_EQ(::stat(listener->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(send_reopen(kApp));
  EXPECT_EQ(channel_.second.recv_timeout(30s), Message::reopen);
}

TEST_F(Incoming, OverlongUnknownAndForeignLinesDeliverNothing) {
  std::optional<uid_t> faked;  // the uid the next peer claims
  std::mutex lock;
  Options options{[&](int) -> std::optional<uid_t> {
    std::lock_guard guard(lock);
    return faked.value_or(::getuid());
  }};
  auto listener = Listener::open(kApp, deliver(), options);
  ASSERT_TRUE(listener) << listener.error().alternate();

  send_raw(listener->path(), std::string(9 * 1024, 'r') + "\nreopen\n");
  send_raw(listener->path(), "url tavrin://x\n");
  {
    std::lock_guard guard(lock);
    faked = ::getuid() + 1;
  }
  send_raw(listener->path(), "reopen\n");
  {
    std::lock_guard guard(lock);
    faked.reset();
  }
  send_raw(listener->path(), "reopen\n");
  EXPECT_EQ(channel_.second.recv_timeout(30s), Message::reopen);
  EXPECT_FALSE(channel_.second.try_recv());
}

TEST_F(Incoming, ALeftoverSocketIsReplacedAndAnAnsweringOneKept) {
  {
    // A copy that was killed leaves its socket file behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(kApp).c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket_path(kApp)));
  auto listener = Listener::open(kApp, deliver());
  ASSERT_TRUE(listener) << listener.error().alternate();
  EXPECT_FALSE(Listener::open(kApp, deliver()));
  ASSERT_TRUE(send_reopen(kApp));
  EXPECT_EQ(channel_.second.recv_timeout(30s), Message::reopen);
}
TEST_F(Incoming, ASecondLaunchHandsOverALink) {
  auto [sender, links] = base::channel<std::string>(4);
  Options options;
  options.url = [sender = std::move(sender)](std::string link) mutable { (void)sender.send(std::move(link)); };
  auto listener = Listener::open(kApp, deliver(), std::move(options));
  ASSERT_TRUE(listener) << listener.error().alternate();
  ASSERT_TRUE(send_url(kApp, "tavrin://settings/general?x=a b"));
  EXPECT_EQ(links.recv_timeout(30s), "tavrin://settings/general?x=a b");
  // A line break would end the line early and hand over a different text.
  EXPECT_FALSE(send_url(kApp, "tavrin://settings/general\nreopen"));
  EXPECT_FALSE(send_url(kApp, std::string(MAX_LINE, 'x')));
  ASSERT_TRUE(send_reopen(kApp));
  EXPECT_EQ(channel_.second.recv_timeout(30s), Message::reopen);
}

TEST_F(Incoming, AFolderOthersReachIsRefused) {
  ASSERT_EQ(::chmod(runtime_.path().c_str(), 0755), 0);
  auto listener = Listener::open(kApp, deliver());
  ASSERT_FALSE(listener);
  EXPECT_NE(listener.error().alternate().find("can be reached by other users"), std::string::npos);
  EXPECT_FALSE(send_reopen(kApp));
}

TEST(IncomingPlace, WithoutARuntimeFolderAFolderOfOurOwnInTheTemporaryFolder) {
  support::TempDir temp;
  support::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    auto listener = Listener::open(kApp, {});
    ASSERT_TRUE(listener) << listener.error().alternate();
    const auto folder = temp.path() / ("kivra-" + std::to_string(::getuid()));
    EXPECT_EQ(listener->path(), folder / "kivra-incoming-test.sock");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

}  // namespace
}  // namespace kivra::platform::incoming
