// The X11 shortcut backend under the service, against a real X server: xdotool and XTest press
// keys as a user would, and a key window holds chords as another application would.

#include "kivra/platform/shortcuts_x11.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kivra/testing/input_fakes.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace kivra::shortcuts::x11 {
namespace {

using namespace std::chrono_literals;

class ShortcutsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  }
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x11test::run(args), 0);
  }
  static void press(std::vector<std::string> args) {
    args.insert(args.begin(), support::built(PRESS_EXE).string());
    ASSERT_EQ(x11test::run(args), 0);
  }
  // A key window that holds `chord` (or nothing) and has the focus, once it says so.
  static std::unique_ptr<support::Child> window(std::vector<std::string> args = {}) {
    support::Launch launch;
    launch.program = support::built(KEY_WINDOW_EXE);
    launch.args = std::move(args);
    auto child = std::make_unique<support::Child>(launch);
    EXPECT_TRUE(x11test::eventually([&] { return x11test::contains(child->err_so_far(), "ready"); }, 30s));
    return child;
  }
  // Runs the app's loop until `done` or 30 s.
  template <class F>
  static bool loop_until(testing::ShortcutApp& app, service::Guard& guard, F done) {
    return x11test::eventually(
        [&] {
          app.pass(guard);
          return done();
        },
        30s);
  }
  // Runs the loop a little longer, for what must not happen.
  static void settle(testing::ShortcutApp& app, service::Guard& guard) {
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) app.pass(guard);
  }
  x11test::Xvfb server_;
};

TEST_F(ShortcutsX11, APressRunsTheHandlerOnTheOwningThreadWhateverTheLocks) {
  testing::ShortcutApp app;
  app.declare("cmd+shift+k");
  service::Guard guard = app.install(Native::new_);
  ASSERT_TRUE(app.errors().empty()) << app.errors().front();
  auto focused = window();
  xdotool({"key", "ctrl+shift+k"});
  ASSERT_TRUE(loop_until(app, guard, [&] { return app.state.presses == 1; }));
  EXPECT_EQ(app.state.ran_on, std::this_thread::get_id());
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+shift+k"});
  EXPECT_TRUE(loop_until(app, guard, [&] { return app.state.presses == 2; })) << "Num Lock does not stop it";
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+k"});
  settle(app, guard);
  EXPECT_EQ(app.state.presses, 2) << "another chord runs nothing";
  EXPECT_FALSE(x11test::contains(focused->err_so_far(), "press k\nrelease k\npress k")) << "the grabbed presses never reached the window";
}

TEST_F(ShortcutsX11, AChordAnotherApplicationHoldsIsRefusedAndLeavesNoGrab) {
  auto holder = window({"--grab", "ctrl+shift+k"});
  ASSERT_TRUE(x11test::contains(holder->err_so_far(), "grabbed"));
  testing::ShortcutApp app;
  app.declare("cmd+shift+k");
  app.declare("alt+j");
  ::testing::internal::CaptureStderr();
  std::optional<service::Guard> guard(app.install(Native::new_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivra: shortcut is already registered\n");
  xdotool({"key", "alt+j"});
  EXPECT_TRUE(loop_until(app, *guard, [&] { return app.state.ran == std::vector<std::string>{"alt+j"}; }))
      << "the other declarations still register";
  holder.reset();
  auto second = window({"--grab", "ctrl+shift+k"});
  EXPECT_TRUE(x11test::contains(second->err_so_far(), "grabbed")) << "no variant of ours was left behind";
  second.reset();

  // Once the guard is dropped, every chord of ours is free.
  guard.reset();
  auto after = window({"--grab", "alt+j"});
  EXPECT_TRUE(x11test::contains(after->err_so_far(), "grabbed")) << after->err_so_far();
}

TEST_F(ShortcutsX11, FunctionKeysBeyondTheLayoutRegisterByPosition) {
  testing::ShortcutApp app;
  app.declare("f13");
  app.declare("f21");
  service::Guard guard = app.install(Native::new_);
  ASSERT_TRUE(app.errors().empty()) << app.errors().front();
  press({"code:191"});
  ASSERT_TRUE(loop_until(app, guard, [&] { return app.state.presses == 1; }));
  press({"code:199"});
  ASSERT_TRUE(loop_until(app, guard, [&] { return app.state.presses == 2; }));
  EXPECT_EQ(app.state.ran, (std::vector<std::string>{"f13", "f21"}));
}

TEST(ShortcutsNoDisplay, EveryDeclarationIsUnsupported) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  testing::ShortcutApp app;
  app.declare("cmd+shift+k");
  app.declare("f13");
  ::testing::internal::CaptureStderr();
  { service::Guard guard = app.install(Native::new_); }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: global shortcuts are unsupported in this desktop session\n"
            "kivra: global shortcuts are unsupported in this desktop session\n");
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace kivra::shortcuts::x11
