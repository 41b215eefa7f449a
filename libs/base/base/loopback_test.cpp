#include "base/loopback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "base/thread.hpp"

using base::loopback::Clock;
using LoopbackErrorKind = base::loopback::ErrorKind;
using namespace std::chrono_literals;

namespace {

// A listener and one connection to it, both ends open.
struct Pair {
  base::loopback::Listener listener;
  base::Fd client;
  base::Fd server;
};

Pair connected_pair() {
  auto listener = base::loopback::listen();
  EXPECT_TRUE(listener);
  auto client = base::loopback::connect(listener->port, Clock::now() + 1s);
  EXPECT_TRUE(client) << client.error().message();
  auto server = base::loopback::accept(listener->socket.get(), Clock::now() + 1s);
  EXPECT_TRUE(server) << server.error().message();
  return {std::move(*listener), std::move(*client), std::move(*server)};
}

std::string read_to_end(int socket) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto got = base::loopback::read_some(socket, buffer, Clock::now() + 5s);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

TEST(Loopback, ListenerPortConnectAndAcceptCarryBytesBothWays) {
  Pair pair = connected_pair();
  EXPECT_NE(pair.listener.port, 0);
  for (int fd : {pair.listener.socket.get(), pair.client.get(), pair.server.get()}) {
    EXPECT_TRUE((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << "every socket is close-on-exec";
  }
  for (int fd : {pair.client.get(), pair.server.get()}) {
    EXPECT_FALSE((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) << "connections are handed out blocking";
  }
  ASSERT_TRUE(base::loopback::write_all(pair.client.get(), "ping", Clock::now() + 1s));
  char buffer[16];
  auto got = base::loopback::read_some(pair.server.get(), buffer, Clock::now() + 1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string_view(buffer, *got), "ping");
  ASSERT_TRUE(base::loopback::write_all(pair.server.get(), "pong", Clock::now() + 1s));
  pair.server.reset();
  EXPECT_EQ(read_to_end(pair.client.get()), "pong");  // then 0: the peer closed
}

TEST(Loopback, WaitsEndAtTheirDeadlines) {
  Pair pair = connected_pair();
  auto no_client = base::loopback::accept(pair.listener.socket.get(), Clock::now() + 20ms);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().kind(), LoopbackErrorKind::timed_out);
  EXPECT_EQ(no_client.error().code(), std::errc::timed_out);

  char buffer[16];
  auto silence = base::loopback::read_some(pair.client.get(), buffer, Clock::now() + 20ms);
  ASSERT_FALSE(silence);
  EXPECT_EQ(silence.error().kind(), LoopbackErrorKind::timed_out);
  // A deadline already passed still takes what has arrived.
  ASSERT_TRUE(base::loopback::write_all(pair.server.get(), "x", Clock::now() + 1s));
  auto ready = base::loopback::read_some(pair.client.get(), buffer, Clock::now() + 1s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, 1U);

  // A peer that never reads fills both buffers; the write then gives up at its deadline.
  const std::string lots(64 << 20, 'x');
  auto stuck = base::loopback::write_all(pair.client.get(), lots, Clock::now() + 100ms);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind(), LoopbackErrorKind::timed_out);
}

TEST(Loopback, LargeWritesArriveWholeThroughShortSends) {
  Pair pair = connected_pair();
  std::string bytes(8 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::string received;
  {
    std::jthread reader = base::spawn("reader", [&] { received = read_to_end(pair.server.get()); });
    ASSERT_TRUE(base::loopback::write_all(pair.client.get(), bytes, base::loopback::NEVER));
    ASSERT_EQ(::shutdown(pair.client.get(), SHUT_WR), 0);
  }
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(Loopback, FailuresCarryThePlatformError) {
  auto listener = base::loopback::listen();
  ASSERT_TRUE(listener);
  auto taken = base::loopback::listen({.port = listener->port});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), LoopbackErrorKind::unbound);
  EXPECT_EQ(taken.error().code(), std::errc::address_in_use);

  const std::uint16_t free_port = listener->port;
  listener->socket.reset();
  auto refused = base::loopback::connect(free_port, Clock::now() + 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LoopbackErrorKind::io);
  EXPECT_EQ(refused.error().message(), "Connection refused");

  // Writing to a peer that has gone fails as a value; the process is not killed by SIGPIPE.
  Pair pair = connected_pair();
  pair.server.reset();
  base::loopback::Result<void> written;
  for (int i = 0; i < 100 && written; ++i) written = base::loopback::write_all(pair.client.get(), "x", Clock::now() + 1s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), LoopbackErrorKind::io);
}

}  // namespace
