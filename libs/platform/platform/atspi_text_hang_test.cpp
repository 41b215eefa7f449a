// An accessibility bus that accepts the connection and never answers. Its own process: the
// library's worker stays blocked on that bus for the rest of it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/fd.hpp"
#include "platform/atspi_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace platform::atspi {
namespace {

using namespace std::chrono_literals;

TEST(AtspiFocusedText, ASilentBusNeverHoldsTheCallerLong) {
  support::TempDir dir;
  const auto path = (dir / "bus").string();
  const base::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket);
  const int listener = socket.get();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, unanswered
  support::ScopedEnv bus("AT_SPI_BUS_ADDRESS", "unix:path=" + path);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(focused_text(static_cast<std::int32_t>(::getppid())), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  // The worker is still stuck on the bus: later calls give up at once instead of queueing.
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(focused_text(static_cast<std::int32_t>(::getppid())), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
}  // namespace platform::atspi
