// The end of the X session under a running client: the display's server goes away while a
// connection is in use, and the process's own handler runs in place of Xlib's exit(1); a process
// that holds its display as its session takes no later server on that display for it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11_connection.hpp"
#include "platform/x11_display.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DisplayLost, RunsTheProcessHandlerOnceInsteadOfExitingWithOne) {
  auto server = std::make_unique<x11test::Xvfb>();
  if (!server->ok()) GTEST_SKIP() << server->why();
  EXPECT_TRUE(platform::x11::event_posting_available());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Exit code 7 shows the handler ran; Xlib's own would give 1.
    platform::x11::on_display_lost([] { ::_exit(7); });
    auto display = platform::x11::open_display();
    if (!display) ::_exit(20);
    (void)::write(ready[1], "r", 1);
    // Round trips until the server is gone.
    for (int i = 0; i < 3000; ++i) {
      XSync(display->get(), False);
      ::usleep(10'000);
    }
    ::_exit(21);  // the break went unnoticed
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  server.reset();  // the session ends

  int status = 0;
  ASSERT_TRUE(support::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A process that holds its display as its session reaches no server that takes the freed
// display number once that display has gone, and the thread that asked reports the loss; one
// that holds none connects to the new server as to any other.
TEST(DisplayLost, AHeldSessionReachesNoLaterServerOnItsNumberAndReportsTheLoss) {
  struct Case {
    const char* name;
    bool held;
    int status;  // 7: the handler ran; 3: the new server was reached
  };
  const Case cases[] = {{"held", true, 7}, {"not held", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<x11test::Xvfb>();
    if (!server->ok()) GTEST_SKIP() << server->why();
    int ready[2];
    int replaced[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(replaced), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(replaced[1]);
      if (c.held && !platform::x11::hold_display_session()) ::_exit(20);
      platform::x11::on_display_lost([] { ::_exit(7); });
      if (!platform::x11::display_reachable()) ::_exit(21);
      (void)::write(ready[1], "r", 1);
      char byte = 0;
      if (::read(replaced[0], &byte, 1) != 1) ::_exit(22);
      ::_exit(platform::x11::display_reachable() ? 3 : 4);
    }
    ::close(ready[1]);
    ::close(replaced[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const std::string number = server->display();
    server.reset();
    // Should another test's server take the number first, that one is not the session either.
    server = std::make_unique<x11test::Xvfb>(std::vector<std::string>{number});
    ASSERT_EQ(::write(replaced[1], "x", 1), 1);
    ::close(replaced[1]);

    int status = 0;
    ASSERT_TRUE(support::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

TEST(DisplayLost, NoDisplayOffersNoEventPosting) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(platform::x11::event_posting_available());
  if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
