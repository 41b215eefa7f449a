// The main thread's job queue, and the app's window icon on a real X server (Xvfb).
#include "kivra/platform/services.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivra/platform/activation.hpp"

#include "platform/png_image.hpp"
#include "kivra/platform/sdl_on_xvfb_test.hpp"

// After our headers: SDL_syswm.h brings Xlib, whose macros would clash with their names (here
// and in the files compiled after this one in its batch).
#include <SDL.h>
#include <SDL_syswm.h>
#include "kivra/testing/no_xlib_macros.hpp"

namespace kivra::platform {
namespace {

TEST(MainQueue, JobsRunInQueueOrderOnALaterTurnAndWakeTheLoopEachTime) {
  int wakes = 0;
  main_queue::set_wake([&] { ++wakes; });
  std::vector<std::string> ran;
  main_queue::on_main([&] {
    ran.push_back("first");
    // Queued by a job: waits for the next turn.
    main_queue::on_main([&] { ran.push_back("queued by first"); });
  });
  EXPECT_TRUE(ran.empty()) << "a job queued on the main thread does not run before on_main returns";
  std::thread([&] { main_queue::on_main([&] { ran.push_back("from a thread"); }); }).join();
  EXPECT_EQ(wakes, 2);
  main_queue::run_jobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "from a thread"}));
  main_queue::run_jobs();
  EXPECT_EQ(ran.back(), "queued by first");
  main_queue::set_wake({});
  main_queue::on_main([&] { ran.push_back("no loop"); });  // waits, without a wake, for a loop
  main_queue::run_jobs();
  EXPECT_EQ(ran.back(), "no loop");
  EXPECT_EQ(wakes, 3);
}

TEST(MainQueueDeathTest, AJobThatThrowsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        main_queue::on_main([] { throw std::runtime_error("lost"); });
        main_queue::run_jobs();
      },
      "");
}

class AppIcon : public x11test::SdlOnXvfb {
 protected:
  static std::string icon_of(std::uint32_t xid) {
    std::string out;
    x11test::run({"xprop", "-id", std::to_string(xid), "_NET_WM_ICON"}, &out);
    return out;
  }
  static std::uint32_t xid(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return 0;
    return static_cast<std::uint32_t>(info.info.x11.window);
  }
};

TEST_F(AppIcon, TheSlotsImageBecomesTheIconOfEveryWindowNowAndLater) {
  const std::vector<std::uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  SDL_Window* before = SDL_CreateWindow("before", 0, 0, 40, 40, SDL_WINDOW_HIDDEN);
  ASSERT_NE(before, nullptr) << SDL_GetError();
  app_icon::window_made(before);
  // An empty slot, then bytes that are not an image: nothing changes, and the slot is emptied.
  app_icon::apply();
  app_icon::set({1, 2, 3});
  app_icon::apply();
  EXPECT_FALSE(app_icon::current());
  EXPECT_EQ(icon_of(xid(before)).find("Icon ("), std::string::npos) << icon_of(xid(before));
  app_icon::set(::platform::png::encode_rgba(2, 2, red));
  app_icon::apply();
  ASSERT_TRUE(app_icon::current());
  EXPECT_EQ(app_icon::current()->width, 2u);
  SDL_Window* after = SDL_CreateWindow("after", 0, 0, 40, 40, SDL_WINDOW_HIDDEN);
  ASSERT_NE(after, nullptr);
  app_icon::window_made(after);
  for (SDL_Window* window : {before, after}) {
    const std::string icon = icon_of(xid(window));
    EXPECT_NE(icon.find("Icon (2 x 2)"), std::string::npos) << icon;
  }
  app_icon::window_ended(before);
  app_icon::window_ended(after);
  SDL_DestroyWindow(before);
  SDL_DestroyWindow(after);
  EXPECT_FALSE(app_icon::decode(::platform::png::encode_rgba(0, 0, {})));
}

// Leaves the reopen handling as a fresh process has it, whatever a test did.
struct ReopenSlot : ::testing::Test {
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    reopen::set_app_handler({});
    reopen::install({});
  }
};

TEST_F(ReopenSlot, TheMethodAnswersTrueWithVisibleWindowsOrAnUnhandledReopen) {
  EXPECT_TRUE(reopen::should_handle(false)) << "no callback: the usual bringing forward";
  struct Case {
    bool visible;
    bool handled;
    bool answer;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, true}, Case{false, false, true},
                       Case{false, true, false}}) {
    int calls = 0;
    reopen::install([&calls, handled = c.handled] {
      ++calls;
      return handled;
    });
    EXPECT_EQ(reopen::should_handle(c.visible), c.answer) << c.visible << " " << c.handled;
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(ReopenSlot, WithTheAppsOwnHandlerKivrasCallbackNeverGoesIn) {
  std::vector<bool> seen;
  reopen::set_app_handler([&seen](bool visible) {
    seen.push_back(visible);
    return false;
  });
  bool kivra_called = false;
  reopen::install([&kivra_called] { return kivra_called = true; });
  EXPECT_FALSE(reopen::should_handle(true)) << "the app's handler answers";
  reopen::set_app_handler({});
  EXPECT_TRUE(reopen::should_handle(false)) << "the callback was dropped, not kept for later";
  EXPECT_FALSE(kivra_called);
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(ReopenSlot, InstallingFromInsideARunningCallbackKeepsTheRunningOne) {
  std::vector<std::string> ran;
  reopen::install([&ran] {
    ran.push_back("first");
    reopen::install([&ran] {
      ran.push_back("second");
      return true;
    });
    // Calls may nest while the callback runs.
    if (ran.size() == 1) (void)reopen::should_handle(false);
    return true;
  });
  EXPECT_FALSE(reopen::should_handle(false));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first"}));
  // Free again, the slot takes a new callback.
  reopen::install([&ran] {
    ran.push_back("third");
    return true;
  });
  (void)reopen::should_handle(false);
  EXPECT_EQ(ran.back(), "third");
}

TEST_F(ReopenSlot, AThrowingCallbackIsReportedAndCountsAsUnhandled) {
  reopen::install([]() -> bool { throw std::runtime_error("boom"); });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(reopen::should_handle(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivra: reopen callback panicked\n");
}

TEST_F(ReopenSlot, ARequestFromAnotherThreadRunsTheMethodOnceOnTheMainThreadInALaterTurn) {
  std::vector<bool> on_main;
  reopen::install([&on_main] {
    on_main.push_back(on_main_thread());
    return true;
  });
  std::thread([] { reopen::request(); }).join();
  EXPECT_TRUE(on_main.empty());
  main_queue::run_jobs();
  EXPECT_EQ(on_main, std::vector<bool>{true});
  // Off the main thread, installing does nothing.
  std::thread([] { reopen::install({}); }).join();
  reopen::request();
  main_queue::run_jobs();
  EXPECT_EQ(on_main.size(), 2U);
}

}  // namespace
}  // namespace kivra::platform
