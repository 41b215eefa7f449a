// The window's own wheel: valuator motion turned into fractional steps, wheel buttons into whole
// ones, and the listener under Xvfb hearing XTest's wheel buttons on its window.

#include "platform/x11_wheel.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/x11_connection.hpp"
#include "support/xvfb.hpp"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;
using Values = std::vector<std::pair<int, double>>;

// A touchpad as libinput's X driver describes it: relative valuators 2 horizontal and 3 vertical,
// 15 units a step; a device whose scroll valuator reports positions; an inverted wheel.
constexpr int kPad = 11;
constexpr int kAbsolute = 12;
constexpr int kInverted = 13;

ScrollValuators described() {
  ScrollValuators v;
  v.set_axes(kPad, {{2, true, 15.0, true}, {3, false, 15.0, true}});
  v.set_axes(kAbsolute, {{3, false, 15.0, false}});
  v.set_axes(kInverted, {{2, false, -120.0, true}});
  return v;
}

TEST(ScrollValuators, RawMotionBecomesStepsWithTheirFractions) {
  struct Case {
    const char* name;
    int device;
    std::vector<Values> events;
    std::pair<double, double> last;  // the steps of the last event
  };
  const Case cases[] = {
      {"a step down on the pad", kPad, {{{3, 15.0}}}, {0.0, -1.0}},
      {"a fifth of a step up is kept as a fraction", kPad, {{{3, -3.0}}}, {0.0, 0.2}},
      {"right on the horizontal axis", kPad, {{{2, 30.0}}}, {-2.0, 0.0}},
      {"both axes at once", kPad, {{{2, -7.5}, {3, 30.0}}}, {0.5, -2.0}},
      {"pointer valuators do not scroll", kPad, {{{0, 10.0}, {1, 10.0}}}, {0.0, 0.0}},
      {"a first position only says where the axis is", kAbsolute, {{{3, 900.0}}}, {0.0, 0.0}},
      {"then its moves count", kAbsolute, {{{3, 900.0}}, {{3, 915.0}}}, {0.0, -1.0}},
      {"an inverted wheel turns the other way", kInverted, {{{2, 120.0}}}, {0.0, 1.0}},
      {"a device without axes", 99, {{{3, 15.0}}}, {0.0, 0.0}},
  };
  for (const Case& c : cases) {
    ScrollValuators v = described();
    std::pair<double, double> steps;
    for (const Values& values : c.events) steps = v.motion(c.device, values);
    EXPECT_DOUBLE_EQ(steps.first, c.last.first) << c.name;
    EXPECT_DOUBLE_EQ(steps.second, c.last.second) << c.name;
  }
}

// The device changed: an absolute axis's next position starts afresh, at the new increment,
// rather than jumping by everything it moved meanwhile.
TEST(ScrollValuators, NewAxesStartAnAbsoluteAxisAgainWithoutAJump) {
  ScrollValuators v = described();
  v.motion(kAbsolute, Values{{3, 0.0}});
  v.set_axes(kAbsolute, {{3, false, 30.0, false}});
  EXPECT_EQ(v.motion(kAbsolute, Values{{3, 3000.0}}), std::pair(0.0, 0.0));
  EXPECT_EQ(v.motion(kAbsolute, Values{{3, 3015.0}}), std::pair(0.0, -0.5));
}

TEST(WheelButtons, WholeStepsForTheWheelButtonsUnlessTheServerEmulatedThem) {
  struct Case {
    int button;
    bool emulated;
    std::optional<std::pair<double, double>> steps;
  };
  const Case cases[] = {
      {4, false, std::pair{0.0, 1.0}},  {5, false, std::pair{0.0, -1.0}}, {6, false, std::pair{1.0, 0.0}},
      {7, false, std::pair{-1.0, 0.0}}, {4, true, std::nullopt},          {1, false, std::nullopt},
      {3, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(button_steps(c.button, c.emulated), c.steps) << c.button << (c.emulated ? " emulated" : "");
}

struct WheelHeard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WheelSteps> steps;
  std::function<void(const WheelSteps&)> callback() {
    return [this](const WheelSteps& s) {
      const std::lock_guard guard(lock);
      steps.push_back(s);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return steps.size() >= count; });
  }
};

TEST(WheelListener, HearsTheWheelButtonsOnItsWindowAtThePointer) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  auto opened = open_display();
  ASSERT_TRUE(opened);
  ::Display* d = opened->get();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;  // a core client beside the listener
  const ::Window window = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(d, window);
  XSync(d, False);
  WheelHeard heard;
  auto listener = WheelListener::start(window, heard.callback());
  ASSERT_TRUE(listener);
  const auto turn = [&](int x, int y, std::initializer_list<unsigned> buttons) {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    for (const unsigned button : buttons) {
      XTestFakeButtonEvent(d, button, True, 0);
      XTestFakeButtonEvent(d, button, False, 0);
    }
    XSync(d, False);
  };
  turn(150, 130, {1U, 4U, 5U, 5U});
  ASSERT_TRUE(heard.wait_for(3));
  // Beside the window, and over a window laid over it, the wheel is not the window's. (A raw
  // event is placed where the pointer is when it is read, so these come last.)
  turn(20, 20, {4U});
  const ::Window cover = XCreateWindow(d, DefaultRootWindow(d), 300, 200, 50, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
  XMapRaised(d, cover);
  XSync(d, False);
  turn(320, 220, {4U});
  std::this_thread::sleep_for(500ms);
  const std::lock_guard guard(heard.lock);
  ASSERT_EQ(heard.steps.size(), 3U) << "the left button is no wheel, and only the window's own place counts";
  EXPECT_EQ(heard.steps[0], (WheelSteps{50.0, 30.0, 0.0, 1.0, false}));
  EXPECT_EQ(heard.steps[1].dy, -1.0);
  EXPECT_EQ(heard.steps[2].dy, -1.0);
}

}  // namespace
}  // namespace platform::x11
