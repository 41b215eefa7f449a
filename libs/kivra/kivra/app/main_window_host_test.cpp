// The main window host: serving the app handle before and without a window, and under an Xvfb
// server of the suite's own (24-bit) on lavapipe, opening its window with the first frame drawn,
// going idle, sharing one GPU and refusing what it must.

#include "kivra/app/main_window_host.hpp"
#include "kivra/app/paint_frame.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <tuple>

#include "kivra/edit/ime.hpp"
#include "kivra/live/live.hpp"
#include "kivra/live/source.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/text/families.hpp"
#include "kivra/text/span.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/events.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/window/fake_hosts_test.hpp"
#include "kivra/window/gpu_on_xvfb_test.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/window/sdl_events.hpp"
#include "kivra/window/sdl_window.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "platform/png_image.hpp"
#include "platform/x11_cursor.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/xdnd_source.hpp"
#include "support/xdnd_target.hpp"
#include "support/xvfb.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef Bool
#undef Status
#undef None

namespace kivra::window::host {
namespace {

struct Notes {
  std::vector<std::string> lines;
};

// A page that paints the whole window white.
el::El white_page(app::SceneState&) { return el::group().bg({1, 1, 1, 1}); }

app::MainWindow description() {
  app::MainWindow d;
  d.title = "test";
  d.view = white_page;
  d.size_points = {200, 150};
  d.initial_state = [] { return app::SceneState::of(Notes{{"initial"}}); };
  return d;
}

// Row `i` of a list: 200 by 40 points, red, green or blue in turn.
el::El coloured_row(std::uint64_t i) {
  const float r = i % 3 == 0 ? 1.0F : 0.0F;
  const float g = i % 3 == 1 ? 1.0F : 0.0F;
  const float b = i % 3 == 2 ? 1.0F : 0.0F;
  el::El row = el::group().size(200, 40).bg({r, g, b, 1});
  row.style.set_flex_shrink(0.0F);
  return row;
}

// A list of fifty 40-point rows, red, green and blue in turn, filling the 200 x 150 window.
el::El tall_list(app::SceneState&) {
  std::vector<el::El> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(coloured_row(i).key("r" + std::to_string(i)));
  return el::group().child(el::group().key("list").size(200, 150).column().scroll_y().children(std::move(rows)));
}

struct Rig {
  app::MainWindow described = description();
  app::AppHandle handle = app::AppHandle::create();
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  testing::FakeLoop loop;
  std::unique_ptr<WindowHost> host;
  std::vector<std::string> refused_titles;
  std::vector<windows::PointSize> refused_sizes;  // the inner sizes of the windows refused
  std::vector<HostEvent> events;
  bool shown_at_start = false;
  bool refuse = true;  // the fake window layer refuses every window
  windows::WindowOptions options;
  windows::RunOptions config;
  bool draws_while_hidden = false;
  std::function<std::optional<std::string>()> refuse_click_through;
  std::function<bool()> frame_done;
  bool release_on_hide = false;
  bool keep_pipelines_on_hide = false;
  bool close_hides = false;
  bool observed = true;  // a lifecycle observer records the host's events
  // No accessibility service unless a test brings its own backend.
  a11y::Adapter::MakeBackend a11y_backend = [](std::shared_ptr<a11y::Shared>) { return std::unique_ptr<a11y::Backend>(); };
  popup_menu::PlatformShow popup_show;  // none: pop-up menus are cancelled
  std::optional<std::pair<float, float>> traffic_lights;

  void make() {
    Observer observer;
    if (observed) observer = [this](const HostEvent& e) { events.push_back(e); };
    HostInputs in{described, handle, options, shown_at_start, config, WakeProxy(sink), 3,
                  std::move(observer), nullptr, draws_while_hidden, refuse_click_through, frame_done};
    in.release_on_hide = release_on_hide;
    in.keep_pipelines_on_hide = keep_pipelines_on_hide;
    in.close_hides = close_hides;
    in.traffic_lights = traffic_lights;
    in.a11y_backend = a11y_backend;
    in.popup_show = popup_show;
    if (refuse) {
      in.refuse_window = [this](const windows::WindowAttributes& a) -> std::optional<std::string> {
        refused_titles.push_back(a.title);
        refused_sizes.push_back(a.inner_size_points);
        return std::string("no windows here");
      };
    }
    host = std::make_unique<WindowHost>(std::move(in));
  }
  std::optional<std::string> launch_error() {
    auto lock = handle.shared().launch_error_lock.lock();
    return handle.shared().launch_error;
  }
};

// --- Without a window (hidden at start, or the window layer refuses).

TEST(WindowlessHost, RunsTheClosuresQueuedBeforeItExistedOverTheInitialStateAtOpen) {
  Rig rig;
  rig.handle.update([](states::States& s, el::tx::Tx&) {
    s.get<Notes>().lines.push_back("early");
    return true;
  });
  rig.make();
  ASSERT_EQ(rig.sink->sent.size(), 1u) << "installing the waker wakes the host's slot once";
  EXPECT_EQ(rig.sink->sent[0], (WakeEvent{WakeEvent::Kind::app, 3, 0}));
  EXPECT_TRUE(rig.handle.has_pending()) << "nothing runs before the host is opened";
  rig.host->open(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines, (std::vector<std::string>{"initial", "early"}));
  EXPECT_FALSE(rig.handle.has_pending());
  EXPECT_FALSE(rig.handle.main_window_visible());
}

TEST(WindowlessHost, KeepsTheLastWindowRequestAndEndsTheLoopOnExit) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  rig.handle.focus_window();
  rig.handle.close_window();
  EXPECT_FALSE(rig.host->step(rig.loop)) << "the host never keeps the loop polling";
  EXPECT_TRUE(rig.refused_titles.empty()) << "the close replaced the focus request: no window is made";
  EXPECT_TRUE(rig.host->keeps_app_alive());
  EXPECT_FALSE(rig.loop.exiting());

  rig.handle.quit();
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());
  EXPECT_FALSE(rig.host->keeps_app_alive());
}

TEST(WindowlessHost, ATransactionThatQuitsTheAppEndsTheLoopAndOneThatClosesTheWindowIsKept) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.close_window();
    return false;
  });
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.loop.exiting()) << "closing the main window hides it; the app goes on";
  EXPECT_TRUE(rig.host->keeps_app_alive());
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.quit_app();
    return false;
  });
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());
}

TEST(WindowlessHost, AnUnhandledReopenBringsItToFrontAsAKeptFocusRequest) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  const auto state = rig.host->reopen_state();
  EXPECT_TRUE(state.open);
  EXPECT_FALSE(state.on_screen);
  ::testing::internal::CaptureStderr();
  rig.host->bring_to_front();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.refused_titles, std::vector<std::string>{"test"}) << "bringing it to front opens the window";
  EXPECT_EQ(err, "kivra: could not create the window main: no windows here\n");
  EXPECT_EQ(rig.launch_error(), "no windows here");
  EXPECT_FALSE(rig.host->has_window());
  EXPECT_EQ(rig.host->gpu(), nullptr) << "a failed creation leaves the GPU state as it was";
}

TEST(WindowlessHost, AClosureThatQueuesAnotherRunsItInTheNextTurn) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  app::AppHandle handle = rig.handle;
  rig.handle.update([handle](states::States& s, el::tx::Tx&) {
    s.get<Notes>().lines.push_back("first");
    handle.update([](states::States& s2, el::tx::Tx& tx) {
      s2.get<Notes>().lines.push_back("second");
      tx.quit_app();
      return true;
    });
    return true;
  });
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines.back(), "first");
  EXPECT_FALSE(rig.loop.exiting()) << "the requests this turn served include none of the waiting closure's";
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines.back(), "second");
  EXPECT_TRUE(rig.loop.exiting());
}

bool reopened(states::States& s, bool any_shown, el::tx::Tx&) {
  s.get<Notes>().lines.push_back(any_shown ? "reopen shown" : "reopen hidden");
  return true;
}

TEST(WindowlessHost, AReopenIsOfferedOnlyToAHandlerWhoseAnswerComesBackAfterOnePump) {
  for (const bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "with a handler" : "without one");
    Rig rig;
    if (handler) rig.described.on_reopen = reopened;
    rig.make();
    rig.host->open(rig.loop);
    rig.handle.update([](states::States& s, el::tx::Tx&) {
      s.get<Notes>().lines.push_back("queued");
      return true;
    });
    EXPECT_EQ(rig.host->offer_reopen(rig.loop, false), handler);
    const auto& lines = rig.host->runtime().states().get<Notes>().lines;
    if (handler) {
      EXPECT_EQ(lines, (std::vector<std::string>{"initial", "queued", "reopen hidden"})) << "one pump ran both";
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"initial"}) << "no pump ran";
      EXPECT_TRUE(rig.handle.has_pending());
    }
  }
}

TEST(WindowlessHost, QuittingWhileHiddenExitsWithoutAWindowAndFailsTheWaitingFileDialogs) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  auto heard = std::make_shared<std::vector<std::string>>();
  test_access(rig.host->runtime()).requests().dialog_callbacks.emplace_back(
      7, [heard](states::States&, file_dialog::Answer answer, el::tx::Tx&) {
        heard->push_back(answer ? "answered" : answer.error().message);
      });
  // A pop-up menu asked for with no window to show it over hears that nothing was picked.
  test_access(rig.host->runtime()).requests().popup_queue.push_back(popup_menu::Request{
      popup_menu::PopupMenu{}.item(popup_menu::Item{"one", "One"}), popup_menu::PopupAnchor::point(10, 10),
      popup_menu::MenuAnswer([heard](states::States&, std::optional<std::string> id, el::tx::Tx&) {
        heard->push_back("menu " + id.value_or("none"));
      })});
  rig.handle.show_window();
  rig.handle.quit();
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());
  EXPECT_TRUE(rig.host->runtime().requests().popup_queue.empty()) << "the orphaned menu is dropped";
  EXPECT_TRUE(rig.refused_titles.empty()) << "the exit comes before the show: no window is made";
  EXPECT_EQ(*heard, (std::vector<std::string>{"menu none", "the app quit before the file dialog answered"}));
  EXPECT_TRUE(rig.host->runtime().requests().dialog_callbacks.empty());
}

std::atomic<int> windowless_ticks{0};

TEST(WindowlessHost, WhatTheClosuresAskBeyondItsRequestsDoesNotPileUpAndTheirTimersStillFire) {
  Rig rig;
  windowless_ticks = 0;
  rig.described.tick = [](double, states::States&, el::tx::Tx&) {
    ++windowless_ticks;
    return false;
  };
  rig.make();
  rig.host->open(rig.loop);
  for (int i = 0; i < 3; ++i) {
    rig.handle.update([](states::States&, el::tx::Tx& tx) {
      tx.wake_after(std::chrono::milliseconds(10));
      tx.title = "later";
      return false;
    });
    rig.host->step(rig.loop);
  }
  EXPECT_TRUE(rig.host->runtime().frame().pending.wakes.empty());
  EXPECT_FALSE(rig.host->runtime().frame().pending.title);
  // No frame will take the wakes: they are the runtime's timers from the closures' turn on.
  ASSERT_TRUE(rig.host->runtime().first_wake());
  ASSERT_TRUE(rig.host->wake_deadline());
  const int before = windowless_ticks;
  EXPECT_TRUE(support::eventually([&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    return !rig.host->runtime().first_wake();
  }, std::chrono::seconds(30)));
  EXPECT_GT(windowless_ticks, before) << "the due timer stepped the hidden scene";
}

// A tool waiting on the window (its input taken, its motion ended) gets one answer: the look is
// asked each turn until it is done, and a state that never comes is answered once its time is up,
// at a deadline the loop wakes for.
TEST(WindowlessHost, AWaitingLookIsAskedUntilItIsDoneAndOnceMoreWhenItsTimeIsUp) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  std::vector<bool> at_once_asked;
  rig.handle.inspect_until({Clock::now() + std::chrono::seconds(60), [&](const runtime::RuntimeCore&, bool last) {
                              at_once_asked.push_back(last);
                              return true;
                            }});
  std::vector<bool> never_asked;
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  rig.handle.inspect_until({until, [&](const runtime::RuntimeCore&, bool last) {
                              never_asked.push_back(last);
                              return false;
                            }});
  EXPECT_TRUE(rig.handle.has_pending());
  for (int i = 0; i < 3; ++i) rig.host->step(rig.loop);
  EXPECT_EQ(at_once_asked, std::vector<bool>{false}) << "a look that is done is asked once";
  ASSERT_GE(never_asked.size(), 3u) << "a look not yet done is asked every turn";
  EXPECT_FALSE(never_asked.back());
  const auto wake = rig.host->wake_deadline();
  ASSERT_TRUE(wake.has_value());
  EXPECT_LE(*wake, until) << "the loop wakes to answer the look when its time is up";
  std::this_thread::sleep_until(until);
  rig.host->step(rig.loop);
  EXPECT_TRUE(never_asked.back()) << "asked the last time once its time was up";
  const std::size_t asked = never_asked.size();
  rig.host->step(rig.loop);
  EXPECT_EQ(never_asked.size(), asked) << "and never again";
}

TEST(WindowlessHost, WindowEventsWithoutAWindowChangeNothingAndACreationThatFailedIsTriedAgain) {
  using K = WindowEvent::Kind;
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  WindowEvent dropped{K::file_dropped, 0, 0};
  dropped.text = "/tmp/a";
  WindowEvent typed{K::input_method, 0, 0};
  typed.text = "x";
  typed.committed = true;
  WindowEvent press{K::mouse_button, 0, 0};
  press.pressed = true;
  for (const WindowEvent& event : {WindowEvent{K::focused, 0, 0}, WindowEvent{K::keyboard_input, 0, 0}, press, typed, dropped,
                                   WindowEvent{K::resized, 0, 0}, WindowEvent{K::close_requested, 0, 0}}) {
    rig.host->window_event(rig.loop, 0, event);
  }
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.host->runtime().frame().actions.empty());
  EXPECT_FALSE(rig.host->runtime().window().window_focus);
  EXPECT_FALSE(rig.host->is_closed());
  EXPECT_TRUE(rig.refused_titles.empty()) << "no event makes a window";

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    rig.handle.show_window();
    rig.host->step(rig.loop);
    EXPECT_FALSE(rig.host->has_window());
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.refused_titles.size(), 2u) << "each show tries again";
  EXPECT_EQ(rig.launch_error(), "no windows here");
  EXPECT_FALSE(rig.handle.main_window_visible());
}

// A column of one block the height of the test's content, and a line of text under it.
float content_block = 300;
el::El content_column(app::SceneState&) {
  return el::group().column().child(el::group().size(180, content_block)).child(el::text("line"));
}

TEST(WindowHostSizes, ContentFitOpensTheWindowAtItsContentsHeightBetweenTheMinimumAndTheMaximum) {
  struct Case {
    const char* name;
    bool content_fit;
    float block;
    std::optional<windows::PointSize> min_size;
    std::optional<windows::PointSize> max_size;
    float height;  // -1: the block, the text line and nothing else
  };
  const Case cases[] = {
      {"shorter than the default minimum", true, 300, std::nullopt, std::nullopt, 400},
      {"taller than the maximum", true, 800, std::nullopt, windows::PointSize{600, 500}, 500},
      {"between a minimum of its own and no maximum", true, 600, windows::PointSize{100, 100}, std::nullopt, -1},
      {"without content fit, the described size", false, 600, std::nullopt, std::nullopt, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    content_block = c.block;
    rig.described.view = content_column;
    rig.options.content_fit = c.content_fit;
    rig.options.min_size = c.min_size;
    rig.options.max_size = c.max_size;
    rig.shown_at_start = true;
    rig.make();
    const auto& r = rig.host->runtime();
    if (c.height < 0) {
      EXPECT_GT(r.window().height, c.block + 5) << "the text line counts";
      EXPECT_LT(r.window().height, c.block + 40);
    } else {
      EXPECT_EQ(r.window().height, c.height);
    }
    EXPECT_EQ(r.window().width, 200);
    EXPECT_FALSE(r.window().resize_request) << "the window opens at that height";
    EXPECT_EQ(r.arena().commit_count, 0U) << "the content is measured, not committed, before the window has its height";
    ::testing::internal::CaptureStderr();
    rig.host->open(rig.loop);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rig.refused_sizes.size(), 1u);
    EXPECT_EQ(rig.refused_sizes[0].second, r.window().height) << "the window is made at the viewport's height";
  }
}

TEST(WindowHostSizes, ContentRequestsAreHeldBetweenTheMinimumAndTheMaximum) {
  windows::WindowOptions none;
  windows::WindowOptions capped;
  capped.max_size = windows::PointSize{600, 500};
  struct Case {
    const char* name;
    app::SizePoints requested;
    const windows::WindowOptions& options;
    app::SizePoints size;
  };
  const Case cases[] = {
      {"below the default minimum", {100, 50}, none, {420, 400}},
      {"no upper bound without a maximum", {3000, 2000}, none, {3000, 2000}},
      {"above the maximum", {900, 800}, capped, {600, 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_size(c.requested, c.options), c.size) << c.name;
  EXPECT_EQ(fitted_height(300, none), 400);
  EXPECT_EQ(fitted_height(800, capped), 500);
  EXPECT_EQ(centred_origin(0, 0, 1000, 801, 400, 400), (std::pair<float, float>{300, 100}))
      << "a quarter of the free height from the top, in whole points";
}

TEST(WindowHostTheme, DarkAndNoThemeGiveTheSameAppearanceAndLightDiffers) {
  auto appearance = [](std::optional<std::string> theme) {
    Rig rig;
    rig.config.theme = std::move(theme);
    rig.make();
    return rig.host->runtime().window().appearance;
  };
  EXPECT_EQ(appearance("dark"), appearance(std::nullopt));
  EXPECT_NE(appearance("light"), appearance(std::nullopt));
}

// --- With windows under Xvfb on lavapipe.

// A red square that fades in with each line added to the notes (below).
el::El fading_square(app::SceneState& scene);

class OpenedWindow : public x11test::GpuOnXvfb {
 protected:
  static void shown(Rig& rig) {
    rig.shown_at_start = true;
    rig.refuse = false;
    rig.config.theme = "light";
    rig.make();
  }
  bool viewable(std::uint64_t window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, static_cast<::Window>(window), &attributes) == 0) return false;
    return attributes.map_state == IsViewable;
  }
  // Whether the window manager lists the window among the clients it manages.
  static bool managed(std::uint64_t window) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(window));
    std::string list;
    x11test::run({"xprop", "-root", "_NET_CLIENT_LIST"}, &list);
    return list.find(hex) != std::string::npos;
  }
  // Whether the X window no longer exists; the error that says so is expected, not fatal.
  bool gone(std::uint64_t window) {
    static bool failed = false;
    failed = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      failed = true;
      return 0;
    });
    XWindowAttributes attributes{};
    const auto found = XGetWindowAttributes(display, static_cast<::Window>(window), &attributes);
    XSync(display, 0);
    XSetErrorHandler(previous);
    return found == 0 || failed;
  }
  unsigned long pixel(std::uint64_t window, int x, int y) {
    XImage* image = XGetImage(display, static_cast<::Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  // Turns of the loop as it runs them, until the host goes idle or the limit passes.
  // Opens the fading square's window at rest, then adds the line whose square fades in.
  static void open_and_start_the_fade(Rig& rig) {
    rig.described.view = fading_square;
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    run_until_idle(rig);
    rig.handle.update([](states::States& s, el::tx::Tx&) {
      s.get<Notes>().lines.push_back("fade");
      return true;
    });
  }
  static void run_until_idle(Rig& rig) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
      for (const auto& event : rig.sink->take()) rig.host->deliver(event);
      rig.host->step(rig.loop);
      if (rig.host->idle() && !rig.host->retry_at() && !rig.host->display_link_running()) return;
      if (auto at = rig.host->wake_deadline(); at && *at > Clock::now()) {
        std::this_thread::sleep_until(*at);
      } else if (rig.host->display_link_running()) {
        // The link's next tick is a wake the loop would wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

};

TEST_F(OpenedWindow, OpensWithItsFirstFrameDrawnAndGoesIdleWhenNothingChanged) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  EXPECT_EQ(rig.host->meter().counts().presented, 1u) << "the first frame is drawn during creation";
  EXPECT_TRUE(rig.host->runtime().window().visible) << "the first presented frame of a non-empty window";
  EXPECT_TRUE(rig.handle.main_window_visible());
  EXPECT_EQ(rig.launch_error(), std::nullopt);
  const auto window = rig.host->native_window_number();
  EXPECT_TRUE(x11test::eventually([&] { return viewable(window); }));
  EXPECT_TRUE(x11test::eventually([&] { return pixel(window, 20, 20) == 0xFFFFFF; }))
      << std::hex << pixel(window, 20, 20);

  run_until_idle(rig);
  ASSERT_TRUE(rig.host->idle());
  const auto presented = rig.host->meter().counts().presented;
  rig.events.clear();
  // A redraw asked for by the turn with nothing changed presents nothing and stops pacing.
  rig.host->redraw();
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->meter().counts().presented, presented);
  ASSERT_FALSE(rig.events.empty());
  EXPECT_EQ(rig.events.back().code, HostCode::idle);
  // The observer numbers its events one by one over the host's life, each with the window's name.
  const std::uint64_t next = rig.events.back().serial + 1;
  EXPECT_EQ(rig.host->meter().pacing().text(), "idle");
  EXPECT_EQ(rig.host->frame_latency(), 2u) << "the launch's latency of 1 is back at 2 once settled";

  // An update from a worker thread: exactly one new frame.
  std::thread([handle = rig.handle] {
    handle.update([](states::States& s, el::tx::Tx&) {
      s.get<Notes>().lines.push_back("worker");
      return true;
    });
  }).join();
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  rig.host->step(rig.loop);
  run_until_idle(rig);
  EXPECT_EQ(rig.host->meter().counts().presented, presented + 1);
  EXPECT_EQ(rig.host->meter().pacing().text(), "idle");
  ASSERT_GE(rig.events.size(), 2u);
  for (std::size_t i = 1; i < rig.events.size(); ++i) {
    EXPECT_EQ(rig.events[i].serial, rig.events[i - 1].serial + 1);
    ASSERT_NE(rig.events[i].window_id, nullptr);
    EXPECT_EQ(*rig.events[i].window_id, "main");
  }
  EXPECT_GE(rig.events.back().serial, next);
  const auto frame = std::find_if(rig.events.rbegin(), rig.events.rend(), [](const HostEvent& e) { return e.code == HostCode::frame; });
  ASSERT_NE(frame, rig.events.rend());
  EXPECT_EQ(frame->payload.kind, 1u) << "a presented frame carries its figures";

  rig.handle.hide_window();
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.handle.main_window_visible());
  EXPECT_TRUE(x11test::eventually([&] { return !viewable(window); }));
  rig.handle.show_window();
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.handle.main_window_visible());
  EXPECT_TRUE(x11test::eventually([&] { return viewable(window); }));
}

// A square that fades in over two seconds once the notes hold "fade".
el::El fading_square(app::SceneState& scene) {
  el::El root = el::group().size(200, 150);
  const auto& lines = scene.states().get<Notes>().lines;
  if (std::find(lines.begin(), lines.end(), "fade") == lines.end()) return root;
  kivra_motion::transition::Transition fade;
  fade.enter = kivra_motion::spring::Spring::new_(2.0F, 0.0F);
  fade.enter_pose.opacity = 0;
  return std::move(root).child(el::group().key("square").size(50, 50).bg({1, 0, 0, 1}).transition(fade));
}

// While something animates, a frame moves the motion by the time since the last one (at most
// 0.25 s), not by the nominal 1/120 s: on a loaded machine whose frames come slowly, an entrance
// still ends in its own time instead of creeping for minutes.
TEST_F(OpenedWindow, AnAnimatingFrameAdvancesTheSceneByTheTimeSinceTheLastFrame) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(open_and_start_the_fade(rig));
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  rig.host->step(rig.loop);
  // Frames until the entrance runs.
  ASSERT_TRUE(x11test::eventually([&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    for (const auto& event : rig.sink->take()) rig.host->deliver(event);
    rig.host->step(rig.loop);
    return rig.host->runtime().frame().animating;
  }, std::chrono::seconds(30)));
  const double before = rig.host->runtime().clock().scene_time;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The next frame that steps the scene.
  ASSERT_TRUE(x11test::eventually([&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    for (const auto& event : rig.sink->take()) rig.host->deliver(event);
    rig.host->step(rig.loop);
    return rig.host->runtime().clock().scene_time != before;
  }, std::chrono::seconds(30)));
  EXPECT_GE(rig.host->runtime().clock().scene_time - before, 0.099) << "at least the 100 ms slept, not 1/120 s";
  EXPECT_LE(rig.host->runtime().clock().scene_time - before, 0.25 + 1e-9);
}

// A look waiting for the motion to end is answered by the frame that ends it, with nothing
// moving, though no turn of the app's comes after that frame.
TEST_F(OpenedWindow, ALookWaitingForRestIsAnsweredByTheFrameThatEndsTheMotion) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(open_and_start_the_fade(rig));
  int asked = 0;
  std::optional<bool> moving_when_answered;
  rig.handle.inspect_until({Clock::now() + std::chrono::seconds(60), [&](const runtime::RuntimeCore& core, bool) {
                              ++asked;
                              if (core.moving() || core.input_pending()) return false;
                              moving_when_answered = core.moving();
                              return true;
                            }});
  run_until_idle(rig);
  ASSERT_TRUE(moving_when_answered.has_value()) << "asked " << asked << " times";
  EXPECT_FALSE(*moving_when_answered);
  EXPECT_GT(asked, 1) << "the fade was still running when the look came";
}

TEST_F(OpenedWindow, ADesktopColourSchemeChangeIsOneThemeChangeAndOneFrame) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto presented = rig.host->meter().counts().presented;
  rig.host->deliver(WakeEvent{WakeEvent::Kind::appearance, 0, 1});
  run_until_idle(rig);
  EXPECT_EQ(rig.host->theme_changes(), 1u);
  EXPECT_EQ(rig.host->meter().counts().presented, presented + 1) << "one frame with the new settings";
  rig.host->deliver(WakeEvent{WakeEvent::Kind::appearance, 0, 0});
  run_until_idle(rig);
  EXPECT_EQ(rig.host->theme_changes(), 1u) << "another setting is no theme change";
  EXPECT_EQ(kivra::frame::surface_stats::read(rig.host->meter().shared()).label, "main");
}

TEST_F(OpenedWindow, ReleasingOnHideDropsTheWindowWithItsGpuStateAndAShowMakesThemAgain) {
  Rig rig;
  rig.release_on_hide = true;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  const auto window = rig.host->native_window_number();
  const std::weak_ptr<const render::Gpu> gpu = rig.host->gpu();
  const auto presented = rig.host->meter().counts().presented;

  rig.handle.hide_window();
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.host->has_window());
  EXPECT_EQ(rig.host->renderer(), nullptr);
  EXPECT_EQ(rig.host->gpu(), nullptr);
  EXPECT_TRUE(gpu.expired()) << "no other window shared the GPU, so it went with the window";
  EXPECT_FALSE(rig.handle.main_window_visible());
  EXPECT_TRUE(x11test::eventually([&] { return gone(window); })) << "destroyed, not only unmapped";
  run_until_idle(rig);
  EXPECT_FALSE(rig.host->has_window()) << "a hidden host's turns make nothing again";
  // The hidden host gives back its memory once, a while after the hide: its wake asks for that
  // moment, and no wake follows it. A show before it leaves the shown window alone.
  ASSERT_TRUE(rig.host->rest_at());
  ASSERT_TRUE(rig.host->wake_deadline());
  EXPECT_LE(*rig.host->wake_deadline(), *rig.host->rest_at());
  EXPECT_TRUE(x11test::eventually([&] {
    rig.host->step(rig.loop);
    return !rig.host->rest_at();
  }));
  EXPECT_FALSE(rig.host->wake_deadline()) << "nothing else to wake for";
  EXPECT_FALSE(rig.host->has_window());

  rig.handle.show_window();
  rig.host->step(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  EXPECT_NE(rig.host->renderer(), nullptr);
  EXPECT_GT(rig.host->meter().counts().presented, presented) << "the new window's first frame is drawn at once";
  EXPECT_TRUE(rig.handle.main_window_visible());
  const auto again = rig.host->native_window_number();
  EXPECT_TRUE(x11test::eventually([&] { return viewable(again); }));
  EXPECT_TRUE(x11test::eventually([&] { return pixel(again, 20, 20) == 0xFFFFFF; })) << std::hex << pixel(again, 20, 20);

  // A host that draws while hidden keeps its window for the hidden frames, option or not.
  auto done = std::make_shared<std::atomic<bool>>(true);
  Rig drawing;
  drawing.release_on_hide = true;
  drawing.draws_while_hidden = true;
  drawing.frame_done = [done] { return done->load(); };
  shown(drawing);
  drawing.host->open(drawing.loop);
  drawing.host->step(drawing.loop);
  ASSERT_TRUE(drawing.host->shown());
  drawing.handle.hide_window();
  drawing.host->step(drawing.loop);
  EXPECT_TRUE(drawing.host->has_window());
  EXPECT_NE(drawing.host->renderer(), nullptr);
}

// A host that keeps its pipelines lets go of the window and of what the renderer holds for its
// frames, keeps the GPU and the renderer, and a show draws with the pipelines already made.
TEST_F(OpenedWindow, KeepingPipelinesOnHideDropsTheWindowAndKeepsTheGpuAndItsPipelines) {
  Rig rig;
  rig.release_on_hide = true;
  rig.keep_pipelines_on_hide = true;
  rig.described.view = [](app::SceneState&) {
    return el::group().bg({0.2F, 0.2F, 0.2F, 1}).child(el::group().size(40, 40).bg({1, 0, 0, 1}).opacity(0.5F));
  };
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto window = rig.host->native_window_number();
  const std::weak_ptr<const render::Gpu> gpu = rig.host->gpu();
  const render::Renderer* renderer = rig.host->renderer();
  ASSERT_NE(renderer, nullptr);
  const auto made = renderer->pipelines_made();
  const auto presented = rig.host->meter().counts().presented;
  unsigned long before = 0;
  EXPECT_TRUE(x11test::eventually([&] {
    before = pixel(window, 20, 20);
    return before != 0 && before != 0x333333;
  })) << "the half-transparent square is drawn over the grey page";

  rig.handle.hide_window();
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.host->has_window());
  EXPECT_FALSE(rig.handle.main_window_visible());
  EXPECT_TRUE(x11test::eventually([&] { return gone(window); })) << "destroyed, not only unmapped";
  EXPECT_EQ(rig.host->gpu().get(), gpu.lock().get()) << "the GPU stays with the host";
  ASSERT_EQ(rig.host->renderer(), renderer) << "and so does the renderer";
  EXPECT_TRUE(renderer->layer_targets().empty());
  EXPECT_EQ(renderer->spare_bytes(), 0U);
  ASSERT_TRUE(rig.host->rest_at()) << "the hidden host still rests";

  rig.handle.show_window();
  rig.host->step(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  EXPECT_GT(rig.host->meter().counts().presented, presented) << "the new window's first frame is drawn at once";
  EXPECT_EQ(rig.host->renderer()->pipelines_made(), made) << "drawn with the pipelines made before the hide";
  const auto again = rig.host->native_window_number();
  EXPECT_TRUE(x11test::eventually([&] { return viewable(again); }));
  EXPECT_TRUE(x11test::eventually([&] { return pixel(again, 20, 20) == before; })) << std::hex << pixel(again, 20, 20);
}

// What each frame's paint hook sees: the hook is a plain function, so the test sets this.
std::function<void()> on_paint;
void paint_hook(app::SceneState&, const app::PaintFrame&) {
  if (on_paint) on_paint();
}

// The server's colour at (x, y) of `window`, read before the host draws again.
unsigned long server_pixel(Display* display, std::uint64_t window, int x, int y) {
  XImage* image = XGetImage(display, static_cast<::Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xdeadbeef;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

// A window shows no empty picture: it is drawn while unmapped and maps with its first frame, on
// opening, on a show after a hide and on a show that makes the window again; where it has no
// picture (a part the window grew by) the server shows the frame's background.
TEST_F(OpenedWindow, MapsOnlyWithItsFrameDrawnAndFillsWhatItLacksWithItsBackground) {
  struct Case {
    const char* name;
    bool release_on_hide;
    bool keep_pipelines_on_hide;
  };
  for (const Case& c : {Case{"kept while hidden", false, false}, Case{"made again on show", true, false},
                        Case{"made again on show with its pipelines kept", true, true}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.release_on_hide = c.release_on_hide;
    rig.keep_pipelines_on_hide = c.keep_pipelines_on_hide;
    rig.described.paint = paint_hook;
    // A grey page, the frame's background, with a red square.
    rig.described.view = [](app::SceneState&) {
      return el::group().bg({0.2F, 0.2F, 0.2F, 1}).child(el::group().size(40, 40).bg({1, 0, 0, 1}));
    };
    shown(rig);
    std::vector<bool> mapped_while_drawn;
    on_paint = [&] { mapped_while_drawn.push_back(viewable(rig.host->native_window_number())); };
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    ASSERT_EQ(mapped_while_drawn, std::vector<bool>{false}) << "one frame, drawn before the window mapped";
    EXPECT_TRUE(viewable(rig.host->native_window_number())) << "mapped once its first frame was presented";
    EXPECT_TRUE(x11test::eventually([&] { return pixel(rig.host->native_window_number(), 20, 20) == 0xFF0000; }));
    run_until_idle(rig);

    rig.host->hide_window();
    EXPECT_TRUE(x11test::eventually([&] { return !rig.host->has_window() || !viewable(rig.host->native_window_number()); }));
    mapped_while_drawn.clear();
    rig.host->open_window(false);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    ASSERT_FALSE(mapped_while_drawn.empty()) << "the show draws its frame at once";
    EXPECT_FALSE(mapped_while_drawn.front()) << "the shown window mapped before its frame was drawn";
    const auto window = rig.host->native_window_number();
    EXPECT_TRUE(viewable(window));
    EXPECT_TRUE(x11test::eventually([&] { return pixel(window, 20, 20) == 0xFF0000; }));
    on_paint = nullptr;

    // Grown by the test behind the host's back: the new part shows the frame's background at once.
    const unsigned long background = server_pixel(display, window, 150, 120);
    ASSERT_NE(background, 0u) << "a background unlike an unfilled (black) window";
    XMoveWindow(display, static_cast<::Window>(window), 0, 0);
    XSync(display, 0);
    XResizeWindow(display, static_cast<::Window>(window), 520, 460);
    XSync(display, 0);
    EXPECT_EQ(server_pixel(display, window, 500, 440), background) << std::hex << server_pixel(display, window, 500, 440);
  }
}

// A paint hook that covers (100, 100)–(130, 130) with blue while `hook_draws` is set, and says
// it drew nothing otherwise.
bool hook_draws = false;
void blue_square_hook(app::SceneState&, const app::PaintFrame& frame) {
  if (!hook_draws) {
    *frame.drew_nothing = true;
    return;
  }
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = frame.view;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 1, 1};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "blue square";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  descriptor.render_area = {100, 100, 30, 30};
  (void)frame.encoder.begin_render_pass(descriptor);
}

// A white page with a green square at the top left once the notes end in "square".
el::El page_with_square(app::SceneState& scene) {
  el::El root = el::group().size(200, 150).bg({1, 1, 1, 1});
  const auto& lines = scene.states().get<Notes>().lines;
  if (lines.empty() || lines.back() != "square") return root;
  return std::move(root).child(el::group().size(20, 20).bg({0, 1, 0, 1}));
}

// What a paint hook drew is outside the kept picture: the frames after it copy the whole picture
// into each swapchain image, so that no image keeps the hook's drawing, and once every image
// has it again, a frame the hook drew nothing into copies only what changed.
TEST_F(OpenedWindow, AFrameWhoseHookDrewNothingCopiesOnlyWhatChangedAndNoImageKeepsTheHooksDrawing) {
  Rig rig;
  rig.described.paint = blue_square_hook;
  rig.described.view = page_with_square;
  shown(rig);
  hook_draws = true;
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto window = rig.host->native_window_number();
  EXPECT_TRUE(x11test::eventually([&] { return pixel(window, 110, 110) == 0x0000FF; })) << std::hex << pixel(window, 110, 110);
  hook_draws = false;
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, static_cast<::Window>(window), &attributes), 0);
  const auto whole = std::uint64_t(attributes.width) * std::uint64_t(attributes.height);
  std::vector<std::uint64_t> copied;
  for (int turn = 0; turn < 8; ++turn) {
    const bool square = turn % 2 == 0;
    rig.handle.update([square](states::States& s, el::tx::Tx&) {
      s.get<Notes>().lines.push_back(square ? "square" : "plain");
      return true;
    });
    rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
    rig.host->step(rig.loop);
    run_until_idle(rig);
    copied.push_back(rig.host->renderer()->last_damage().copied);
    SCOPED_TRACE(turn);
    EXPECT_TRUE(x11test::eventually([&] { return pixel(window, 110, 110) == 0xFFFFFF; }))
        << "the hook's square is still on screen: " << std::hex << pixel(window, 110, 110);
    EXPECT_TRUE(x11test::eventually([&] { return pixel(window, 10, 10) == (square ? 0x00FF00u : 0xFFFFFFu); }))
        << std::hex << pixel(window, 10, 10);
  }
  ASSERT_EQ(rig.host->renderer()->last_damage().whole, false);
  EXPECT_LT(copied.back(), whole / 4) << "a frame the hook drew nothing into still copied the whole picture";
}

TEST_F(OpenedWindow, ItsPixelsEqualAnOffscreenRenderOfTheSameSceneWithinTwoLevels) {
  Rig rig;
  rig.shown_at_start = true;
  rig.refuse = false;
  // A page of a dark grey, a colour that sRGB encoding changes.
  rig.described.view = [](app::SceneState&) { return el::group().bg({0.012F, 0.012F, 0.014F, 1.0F}); };
  rig.make();
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  const auto& gpu = *rig.host->gpu();
  const auto format = rig.host->renderer()->format();
  auto offscreen = render::Offscreen::with_format(gpu.device, 64, 64, format);
  render::Renderer renderer(gpu.device, format);
  render::PaintResources resources;
  renderer.prepare(gpu.device, gpu.queue, resources, {}, 64, 64);
  auto encoder = gpu.device.create_command_encoder("expected");
  const color::Color clear = rig.host->runtime().background_color();
  renderer.draw(encoder, offscreen.view, render::Vec4{clear.r, clear.g, clear.b, clear.a});
  offscreen.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  const auto rows = offscreen.read(gpu.device);
  // Bgra8 in memory: blue, green, red.
  const int blue = rows[(20 * 64 + 20) * 4];
  const int green = rows[(20 * 64 + 20) * 4 + 1];
  const int red = rows[(20 * 64 + 20) * 4 + 2];
  const auto window = rig.host->native_window_number();
  unsigned long seen = 0;
  const auto near = [&] {
    seen = pixel(window, 20, 20);
    const int r = int((seen >> 16) & 0xff);
    const int g = int((seen >> 8) & 0xff);
    const int b = int(seen & 0xff);
    return std::abs(r - red) <= 2 && std::abs(g - green) <= 2 && std::abs(b - blue) <= 2;
  };
  EXPECT_TRUE(x11test::eventually(near)) << std::hex << seen << " against " << red << " " << green << " " << blue;
  EXPECT_NE(red, 0) << "the encoded background is not black";
}

TEST_F(OpenedWindow, WindowsShareOneGpuWhileOneLivesAndLogItOnce) {
  struct Case {
    const char* value;
    bool prints;
  };
  const Case cases[] = {{"1", true}, {"00", true}, {"", true}, {"0", false}};
  for (const auto& c : cases) {
    support::ScopedEnv log("KIVRA_GPU_LOG", c.value);
    const unsigned before = gpu_devices_made();
    Rig first;
    Rig second;
    shown(first);
    shown(second);
    ::testing::internal::CaptureStderr();
    first.host->open(first.loop);
    second.host->open(second.loop);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.host->has_window() && second.host->has_window()) << err;
    EXPECT_EQ(gpu_devices_made(), before + 1) << "the second window reuses the first's GPU";
    EXPECT_EQ(first.host->gpu(), second.host->gpu());
    const std::string line = "kivra: a surface draws with Kivra's Vulkan backend on ";
    if (c.prints) {
      EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once: " << err;
      EXPECT_NE(err.find(line), std::string::npos) << "KIVRA_GPU_LOG=" << c.value << ": " << err;
      EXPECT_NE(err.find("llvmpipe"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find(line), std::string::npos) << err;
    }
    first.host.reset();
    second.host.reset();
  }
  const unsigned before = gpu_devices_made();
  Rig later;
  shown(later);
  later.host->open(later.loop);
  EXPECT_EQ(gpu_devices_made(), before + 1) << "after every window is gone a new one finds a new GPU";
}

// Black 40-point text over the light background: "WW" in the primary font, then in the monospaced
// one.
el::El two_texts(app::SceneState&) {
  el::text_spec::TextFont sans;
  sans.size = 40;
  el::text_spec::TextFont mono = sans;
  mono.family = tok::Family{tok::Family::Kind::Mono, {}};
  return el::group().column()
      .child(el::text("WW").key("sans").font(sans).color({0, 0, 0, 1}))
      .child(el::text("WW").key("mono").font(mono).color({0, 0, 0, 1}));
}

// Each window shapes and rasterises with a text system of its own, so that neither takes the
// other's glyph rows before its renderer uploads them: both windows show their ink. Monospaced
// text takes the app's secondary list, whose Linux font is DejaVu Sans Mono.
TEST_F(OpenedWindow, TwoWindowsDrawTheirOwnGlyphsAndMonospacedTextTakesTheSecondaryFonts) {
  Rig first;
  Rig second;
  for (Rig* rig : {&first, &second}) {
    rig->described.view = two_texts;
    rig->described.text.entries = {"Inter", text::families::DEFAULT_SECONDARY, ""};
    shown(*rig);
    rig->host->open(rig->loop);
    ASSERT_TRUE(rig->host->has_window()) << rig->launch_error().value_or("");
  }
  const auto& a = test_access(first.host->runtime()).layout().text;
  const auto& b = test_access(second.host->runtime()).layout().text;
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get()) << "one text system per window";
  for (Rig* rig : {&first, &second}) {
    auto& r = rig->host->runtime();
    const text::engine::Face* face = test_access(r).layout().text->primary_font(tok::Family{tok::Family::Kind::Mono, {}}, 400, false);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(r.layout().text->fonts().family_name(face->family), "DejaVu Sans Mono");
    const auto window = rig->host->native_window_number();
    ASSERT_TRUE(x11test::eventually([&] { return viewable(window); }, std::chrono::seconds(30)));
    // Some pixel inside each text's box turns dark once the window's own pages are uploaded.
    const auto inked = [&](std::string_view key) {
      run_until_idle(*rig);
      const auto at = r.first_keyed(key);
      if (!at || *at >= r.paint().paint_scratch.screen.size()) return false;
      const auto& box = test_access(r).paint().paint_scratch.screen[*at];
      for (int y = int(box[1]); y < int(box[1] + box[3]); y += 2) {
        for (int x = int(box[0]); x < int(box[0] + box[2]); x += 2) {
          if ((pixel(window, x, y) & 0xff) < 0x40) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(x11test::eventually([&] { return inked("sans"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(x11test::eventually([&] { return inked("mono"); }, std::chrono::seconds(30)));
  }
}

TEST_F(OpenedWindow, ATransparentWindowOnAVisualWithoutAlphaOpensOpaqueAndSaysSo) {
  Rig rig;
  rig.options.transparent = true;
  shown(rig);
  ::testing::internal::CaptureStderr();
  rig.host->open(rig.loop);
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rig.host->has_window()) << err;
  EXPECT_EQ(err, "transparency unavailable for main; using an opaque window\n");
  EXPECT_TRUE(rig.host->host_present()) << "a CPU adapter presents a 24-bit window through the host too";
  EXPECT_FALSE(rig.host->has_alpha_surface());
}

TEST_F(OpenedWindow, AnArgbWindowOnLavapipePresentsThroughTheHostAndKeepsItsPixelsAcrossAMap) {
  support::ScopedEnv argb("KIVRA_X11_ARGB", "1");
  Rig rig;
  rig.options.transparent = true;
  rig.described.view = [](app::SceneState&) { return el::group(); };  // a page that paints nothing
  shown(rig);
  ::testing::internal::CaptureStderr();
  rig.host->open(rig.loop);
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rig.host->has_window()) << err;
  EXPECT_EQ(err.find("transparency unavailable"), std::string::npos) << err;
  EXPECT_TRUE(rig.host->host_present()) << "no swapchain for a 32-bit window on a CPU adapter";
  EXPECT_FALSE(rig.host->has_alpha_surface());
  EXPECT_EQ(rig.host->meter().counts().presented, 1u);
  const auto window = rig.host->native_window_number();
  const auto argb_at = [&](int x, int y) {
    XImage* image = XGetImage(display, static_cast<::Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xdeadbeeful;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFFFFul;
    XDestroyImage(image);
    return value;
  };
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, static_cast<::Window>(window), &attributes), 0);
  EXPECT_EQ(attributes.depth, 32);
  EXPECT_EQ(argb_at(20, 20), 0x00000000ul) << "the cleared area lets everything through";

  const auto presented = rig.host->meter().counts().presented;
  rig.host->hide_window();
  EXPECT_TRUE(x11test::eventually([&] { return !viewable(window); }));
  rig.host->open_window(false);
  EXPECT_TRUE(x11test::eventually([&] { return viewable(window); }));
  EXPECT_TRUE(x11test::eventually([&] { return argb_at(20, 20) == 0x00000000ul; }));
  EXPECT_EQ(rig.host->meter().counts().presented, presented) << "the kept frame is back before a new one is drawn";
}

}  // namespace
}  // namespace kivra::window::host

namespace kivra::window::host {
namespace {

// --- The reveal of a host that draws while hidden, and what a hidden window refuses.

class RevealedWindow : public OpenedWindow {
 protected:
  // A host that draws while hidden, whose frames the GPU finishes when `done` says so.
  static void hidden_drawing(Rig& rig, std::shared_ptr<std::atomic<bool>> done) {
    rig.draws_while_hidden = true;
    rig.frame_done = [done] { return done->load(); };
    shown(rig);
  }
  static void turn_at(Rig& rig, Instant at) {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, at, at});
    rig.host->step(rig.loop);
  }
};

TEST_F(RevealedWindow, AFirstFrameReady300MsAfterTheRevealRequestShowsTheWindowThen) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Rig rig;
  hidden_drawing(rig, done);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  EXPECT_FALSE(rig.host->shown()) << "created hidden: its first frame is not ready yet";
  EXPECT_FALSE(rig.handle.main_window_visible());
  EXPECT_GE(rig.host->meter().counts().presented, 1u) << "the first frame was drawn into the hidden window";
  const auto window = rig.host->native_window_number();
  ASSERT_TRUE(rig.host->reveal_check());
  const Instant requested = *rig.host->reveal_check();

  // Watched every 16 ms while the frame is not ready.
  turn_at(rig, requested + std::chrono::milliseconds(100));
  EXPECT_FALSE(rig.host->shown());
  EXPECT_EQ(rig.host->reveal_check(), requested + std::chrono::milliseconds(116));

  done->store(true);
  turn_at(rig, requested + std::chrono::milliseconds(300));
  turn_at(rig, requested + std::chrono::milliseconds(316));
  EXPECT_TRUE(rig.host->shown()) << "revealed once a drawn frame was ready, not at the limit";
  EXPECT_TRUE(rig.host->first_frame_completed());
  EXPECT_FALSE(rig.host->reveal_check());
  EXPECT_TRUE(rig.handle.main_window_visible());
  EXPECT_EQ(rig.launch_error(), std::nullopt);
  EXPECT_TRUE(x11test::eventually([&] { return viewable(window); }));
}

// A hide taken while the window draws its first frame withdraws the reveal that waits for it:
// the frame, once ready, completes the gate and the window stays hidden; a show then reveals it.
TEST_F(RevealedWindow, AHideWhileTheFirstFrameIsDrawnKeepsTheWindowHidden) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Rig rig;
  hidden_drawing(rig, done);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  ASSERT_TRUE(rig.host->reveal_check());
  const Instant requested = *rig.host->reveal_check();
  rig.handle.hide_window();
  turn_at(rig, requested + std::chrono::milliseconds(100));
  done->store(true);
  turn_at(rig, requested + std::chrono::milliseconds(300));
  turn_at(rig, requested + std::chrono::milliseconds(316));
  EXPECT_TRUE(rig.host->first_frame_completed());
  EXPECT_FALSE(rig.host->shown()) << "the hide is kept";
  EXPECT_FALSE(rig.handle.main_window_visible());
  rig.handle.show_window();
  turn_at(rig, requested + std::chrono::milliseconds(400));
  turn_at(rig, requested + std::chrono::milliseconds(416));
  EXPECT_TRUE(rig.host->shown()) << "a show after it reveals the window";
}

TEST_F(RevealedWindow, AFirstFrameNotReadyInTwoSecondsStaysHiddenWithTheLaunchErrorUntilOneIs) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Rig rig;
  hidden_drawing(rig, done);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  ASSERT_TRUE(rig.host->reveal_check());
  const Instant requested = *rig.host->reveal_check();
  turn_at(rig, requested + std::chrono::milliseconds(1990));
  EXPECT_EQ(rig.launch_error(), std::nullopt) << "still within the limit";
  turn_at(rig, requested + std::chrono::milliseconds(2010));
  EXPECT_FALSE(rig.host->shown());
  EXPECT_FALSE(rig.host->reveal_check()) << "the watch ends at the limit";
  EXPECT_EQ(rig.launch_error(), "launcher first frame was not ready within two seconds");
  EXPECT_FALSE(rig.handle.main_window_visible());

  // A later frame that completes the gate clears the error and shows the waiting window.
  done->store(true);
  rig.host->redraw();
  turn_at(rig, requested + std::chrono::milliseconds(2300));
  turn_at(rig, requested + std::chrono::milliseconds(2316));
  EXPECT_TRUE(rig.host->first_frame_completed());
  EXPECT_EQ(rig.launch_error(), std::nullopt);
  EXPECT_TRUE(rig.host->shown());
}

TEST_F(RevealedWindow, AHiddenWindowDrawsAtTheHiddenPaceAndIsShownOnceItsFrameIsReady) {
  auto done = std::make_shared<std::atomic<bool>>(true);
  Rig rig;
  hidden_drawing(rig, done);
  rig.host->open(rig.loop);
  rig.host->step(rig.loop);
  ASSERT_TRUE(rig.host->shown());
  rig.handle.hide_window();
  rig.host->step(rig.loop);
  ASSERT_FALSE(rig.host->shown());
  EXPECT_FALSE(rig.host->display_link_running()) << "hidden windows are not paced by the display";
  const auto presented = rig.host->meter().counts().presented;
  const auto change = [&](const char* line) {
    rig.handle.update([line](states::States& s, el::tx::Tx&) {
      s.get<Notes>().lines.push_back(line);
      return true;
    });
    rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
    rig.host->step(rig.loop);
  };
  // The hide drew one hidden frame; a change within 250 ms of it is owed, not drawn.
  change("hidden change");
  EXPECT_EQ(rig.host->meter().counts().presented, presented);
  const auto due = rig.host->wake_deadline();
  ASSERT_TRUE(due);
  EXPECT_LE(*due, Clock::now() + std::chrono::milliseconds(250));
  const Instant later = *due + std::chrono::milliseconds(1);
  rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, later, later});
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->meter().counts().presented, presented + 1) << "the owed frame at the hidden pace";

  // Shown again: its picture is current, so the reveal follows within a turn or two.
  rig.handle.show_window();
  rig.host->step(rig.loop);
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.host->shown());
  EXPECT_TRUE(rig.handle.main_window_visible());
}

TEST_F(RevealedWindow, AFileDialogAskedForWhileHiddenIsRefused) {
  Rig rig;  // no window at all: hidden at start
  rig.make();
  rig.host->open(rig.loop);
  test_access(rig.host->runtime()).requests().file_dialog = runtime::FileDialogRequest{7, {}, false};
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.host->runtime().requests().file_dialog) << "answered, not left waiting";
  ASSERT_EQ(rig.host->runtime().frame().actions.items().size(), 1u);
  const auto& answer = test_access(rig.host->runtime()).frame().actions.items()[0].action.get<runtime::action::Kind::file_dialog_answer>();
  EXPECT_EQ(answer.kind, runtime::action::FileDialogAnswer::Kind::refused);
  EXPECT_EQ(answer.request, 7u);
  EXPECT_EQ(answer.answer, "cannot open a file dialog while the window is hidden");

  // A shown window hands the request to its dialog instead of refusing it. The dialog may
  // already have answered within the step (a desktop without a portal answers at once), so
  // what is checked is that no answer is the hidden window's refusal.
  Rig shown_rig;
  shown(shown_rig);
  shown_rig.host->open(shown_rig.loop);
  ASSERT_TRUE(shown_rig.host->shown());
  test_access(shown_rig.host->runtime()).requests().file_dialog = runtime::FileDialogRequest{8, {}, false};
  shown_rig.host->step(shown_rig.loop);
  for (const auto& item : shown_rig.host->runtime().frame().actions.items()) {
    if (item.action.kind() != runtime::action::Kind::file_dialog_answer) continue;
    EXPECT_NE(item.action.get<runtime::action::Kind::file_dialog_answer>().answer,
              "cannot open a file dialog while the window is hidden");
  }
}

TEST_F(RevealedWindow, AnOpenDialogAskedForWhileHiddenAnswersItsCallbackWithTheRefusal) {
  // A window waiting for its reveal will show the dialog soon; one hidden after it showed will not.
  auto done = std::make_shared<std::atomic<bool>>(true);
  Rig rig;
  hidden_drawing(rig, done);
  rig.host->open(rig.loop);
  rig.host->step(rig.loop);
  ASSERT_TRUE(rig.host->shown());
  rig.handle.hide_window();
  rig.host->step(rig.loop);
  ASSERT_FALSE(rig.host->shown());
  auto& r = rig.host->runtime();
  r.set_event_logging(true);
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.open_file_dialog(std::make_shared<file_dialog::Call>(
        file_dialog::DialogRequest{}, [](states::States& s, auto result, el::tx::Tx&) {
          s.get<Notes>().lines.push_back(result ? std::string("answered") : result.error().message);
        }));
    return true;
  });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  const auto answered = [&] {
    const auto& lines = r.states().get<Notes>().lines;
    return std::ranges::find(lines, "cannot open a file dialog while the window is hidden") != lines.end();
  };
  const auto presented = rig.host->meter().counts().presented;
  for (int turn = 0; turn < 20 && !answered(); ++turn) turn_at(rig, Clock::now() + std::chrono::milliseconds(300 * turn));
  EXPECT_LE(rig.host->meter().counts().presented, presented + 2);
  EXPECT_TRUE(answered()) << "by the second frame, through the delivery loop";
  EXPECT_NE(std::ranges::find(r.tooling().event_log, "file-dialog:answer:error"), r.tooling().event_log.end());
  EXPECT_TRUE(r.requests().dialog_callbacks.empty());
}

// --- Accessibility, tracing, click-through and the display link of a shown window.

TEST_F(OpenedWindow, AnAccessibilityClientGetsTheWholeTreeOnceAndThenOnlyChanges) {
  // The adapter's backend here records what the host sends.
  struct Recorder final : a11y::Backend {
    std::shared_ptr<std::vector<a11y::TreeUpdate>> sent;
    explicit Recorder(std::shared_ptr<std::vector<a11y::TreeUpdate>> s) : sent(std::move(s)) {}
    void send(const a11y::TreeUpdate& update) override { sent->push_back(update); }
    void focus(bool) override {}
  };
  auto sent = std::make_shared<std::vector<a11y::TreeUpdate>>();
  std::shared_ptr<a11y::Shared> shared;
  Rig rig;
  rig.a11y_backend = [&](std::shared_ptr<a11y::Shared> s) {
    shared = s;
    return std::make_unique<Recorder>(sent);
  };
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window());
  ASSERT_NE(rig.host->accessibility_link(), nullptr);
  rig.host->step(rig.loop);
  EXPECT_TRUE(sent->empty()) << "no client asked";
  a11y::request_tree(*shared);
  rig.host->step(rig.loop);
  rig.host->step(rig.loop);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_TRUE(sent->front().tree);
  a11y::TreeState mirror;
  EXPECT_EQ(mirror.apply(sent->front()), "");
}

TEST_F(OpenedWindow, WithATraceFrameLimitTheNthPresentedFrameClosesTheHost) {
  Rig rig;
  rig.config.trace = "/dev/null";
  rig.config.frames = 3;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window());
  EXPECT_EQ(rig.host->traced_frames(), 1u);
  EXPECT_FALSE(rig.host->is_closed());
  const auto log = rig.host->present_log();
  ASSERT_TRUE(log) << "a traced window measures its presents";
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!rig.host->is_closed() && Clock::now() < end) {
    // A traced run keeps pacing, even with nothing changing, until its last frame.
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    for (const auto& event : rig.sink->take()) rig.host->deliver(event);
    rig.host->step(rig.loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(rig.host->is_closed());
  EXPECT_EQ(rig.host->traced_frames(), 3u);
  EXPECT_EQ(rig.host->meter().counts().presented, 3u);
  EXPECT_FALSE(rig.host->display_link_running());
  // Its three frames were numbered 1, 2 and 3 and presented in that order.
  kivra::frame::present_time::Taken presents;
  for (const auto until = Clock::now() + std::chrono::seconds(30); presents.size() < 3 && Clock::now() < until;) {
    log->take(presents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(presents.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(presents[i].first, i + 1);
    ASSERT_TRUE(presents[i].second.has_value()) << "frame " << i + 1 << " reached the window";
    if (i > 0) EXPECT_GT(*presents[i].second, *presents[i - 1].second);
  }
}

TEST_F(OpenedWindow, TellsItsRuntimeWhereTheWindowSitsOnTheScreen) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window());
  const auto window = static_cast<::Window>(rig.host->native_window_number());
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  const float scale = rig.host->runtime().window().pixel_scale;
  EXPECT_NEAR(rig.host->runtime().window().screen_x, static_cast<float>(x) / scale, 1.0F);
  EXPECT_NEAR(rig.host->runtime().window().screen_y, static_cast<float>(y) / scale, 1.0F);
  EXPECT_FALSE(rig.host->runtime().set_screen_origin(rig.host->runtime().window().screen_x, rig.host->runtime().window().screen_y))
      << "the origin the host told is the stored one";
}

TEST_F(OpenedWindow, AnAlwaysOnTopWindowStaysAboveAndKeepsItsContentsAtTheTopLeft) {
  Rig rig;
  rig.options.level = windows::WindowLevel::always_on_top;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window());
  const auto window = static_cast<::Window>(rig.host->native_window_number());
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
  EXPECT_EQ(attributes.bit_gravity, NorthWestGravity);
  std::string state;
  x11test::run({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}, &state);
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
}

TEST_F(OpenedWindow, AClickThroughWindowLetsPointerEventsPassAndARefusalIsSaidAndTolerated) {
  {
    Rig rig;
    rig.options.click_through = true;
    shown(rig);
    ::testing::internal::CaptureStderr();
    rig.host->open(rig.loop);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(rig.host->has_window());
    int count = -1;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, static_cast<::Window>(rig.host->native_window_number()),
                                            ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0) << "an empty input region";
    if (rects != nullptr) XFree(rects);
  }
  Rig rig;
  rig.options.click_through = true;
  rig.refuse_click_through = [] { return std::optional<std::string>("no SHAPE here"); };
  shown(rig);
  ::testing::internal::CaptureStderr();
  rig.host->open(rig.loop);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "click-through unavailable for main: no SHAPE here\n");
  EXPECT_TRUE(rig.host->has_window()) << "creation goes on";
  EXPECT_EQ(rig.host->meter().counts().presented, 1u);
}

TEST_F(OpenedWindow, AChangingSceneIsPacedByTheDisplayLinkAndAnIdleOneStopsIt) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_display_link());
  EXPECT_EQ(rig.host->display_link_period(), std::chrono::nanoseconds(16'666'666)) << "Xvfb reports no timing";
  run_until_idle(rig);
  EXPECT_FALSE(rig.host->display_link_running());
  const auto presented = rig.host->meter().counts().presented;
  rig.handle.update([](states::States& s, el::tx::Tx&) {
    s.get<Notes>().lines.push_back("change");
    return true;
  });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  rig.host->step(rig.loop);
  // Which of the two happens depends only on how long ago the last frame went out: more than a
  // period and a half draws at once, less leaves the frame to the link's next tick.
  const bool drawn = rig.host->meter().counts().presented > presented;
  EXPECT_TRUE(drawn || rig.host->display_link_running())
      << "drawn at once after a quiet spell, otherwise owed to the display's next refresh";
  EXPECT_FALSE(rig.host->retry_at()) << "the link paces; no 16.667 ms retry";
  run_until_idle(rig);
  EXPECT_GT(rig.host->meter().counts().presented, presented) << "the change reached the screen";
  EXPECT_FALSE(rig.host->display_link_running());
  EXPECT_EQ(rig.host->meter().pacing().text(), "idle");
}

// --- Input under Xvfb: what xdotool does over the window reaches its runtime.

class WindowInput : public OpenedWindow {
 protected:
  // SDL's event source is made once per process: this suite's tests share it, and it goes before
  // the display does.
  static void SetUpTestSuite() {
    GpuOnXvfb::SetUpTestSuite();
    if (!server->ok()) return;
    auto made = window::open_sdl_events();
    if (made) {
      source = std::move(*made);
    } else {
      source_why = made.error().message;
    }
  }
  static void TearDownTestSuite() {
    // The process's clipboard worker, which the copy tests start, goes before the server does.
    clipboard::native::stop_worker(std::chrono::seconds(30));
    source.reset();
    GpuOnXvfb::TearDownTestSuite();
  }
  void SetUp() override {
    OpenedWindow::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(x11test::have("xdotool")) << "scripts/setup installs xdotool";
    ASSERT_TRUE(source) << source_why;
    events = source.get();
  }
  static inline std::unique_ptr<window::SdlEvents> source;
  static inline std::string source_why;
  // Opens a shown window, focused and with the pointer over it, with nothing queued yet.
  void open(Rig& rig) {
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    window = rig.host->native_window_number();
    ASSERT_TRUE(x11test::eventually([&] { return viewable(window); }, std::chrono::seconds(30)));
    run_until_idle(rig);
    const std::string id = std::to_string(window);
    x11test::run({"xdotool", "windowfocus", "--sync", id});
    x11test::run({"xdotool", "mousemove", "--window", id, "40", "30"});
    feed(rig, [] { return false; }, std::chrono::milliseconds(300));
    test_access(rig.host->runtime()).frame().actions.take();
    test_access(rig.host->runtime()).pointer().pointer_inputs.clear();
  }
  // Hands the window's input events to the host until `done` or the limit; the frames that
  // would take the queued actions are not drawn, so that the test reads them.
  template <class F>
  bool feed(Rig& rig, F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (auto event = events->poll()) {
        auto* record = std::get_if<WindowEventRecord>(&*event);
        if (record == nullptr || !rig.host->owns_window(record->id) || !record->event.is_input()) continue;
        rig.host->window_event(rig.loop, record->id, record->event);
      }
      // The window's own wakes reach it as a loop would hand them over: the wheel's steps come
      // that way, from the platform's listener.
      for (const WakeEvent& wake : rig.sink->take()) {
        if (wake.kind == WakeEvent::Kind::window) {
          rig.host->deliver(wake);
        } else {
          rig.sink->send(wake);
        }
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  static std::vector<edit::keys::KeyEvent> pressed_keys(Rig& rig) {
    std::vector<edit::keys::KeyEvent> keys;
    for (const auto& queued : rig.host->runtime().frame().actions.items()) {
      if (queued.action.kind() != runtime::action::Kind::key_input) continue;
      const auto& input = queued.action.get<runtime::action::Kind::key_input>();
      if (input.event && input.event->pressed) keys.push_back(*input.event);
    }
    return keys;
  }

  // The scroll state of the element at `path`, none while it has none.
  static const runtime::types::ScrollState* scroll_state(runtime::RuntimeCore& r, std::string_view path) {
    const auto at = r.find_path(path);
    const auto found = at ? r.scrolling().scrolls.find(r.arena().nodes[*at].id) : r.scrolling().scrolls.end();
    return found == r.scrolling().scrolls.end() ? nullptr : &found->second;
  }

  window::SdlEvents* events = nullptr;
  std::uint64_t window = 0;
};

TEST_F(WindowInput, KeysReachTheRuntimeWithControlAsTheCommandKeyAndTheTextTheyType) {
  using K = edit::keys::Key::Kind;
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  x11test::run({"xdotool", "key", "ctrl+shift+a"});
  ASSERT_TRUE(feed(rig, [&] { return !pressed_keys(rig).empty(); }));
  auto keys = pressed_keys(rig);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].value.kind, K::command);
  EXPECT_EQ(keys[0].value.character, U'a');
  EXPECT_TRUE(keys[0].shift && keys[0].command && keys[0].primary);
  EXPECT_FALSE(keys[0].control || keys[0].option);

  test_access(rig.host->runtime()).frame().actions.take();
  // A layout with a key for é: xdotool would otherwise map one for the moment of the press, and
  // the mapping is gone again when the window reads the key.
  ASSERT_EQ(x11test::run({"setxkbmap", "fr"}), 0);
  feed(rig, [] { return false; }, std::chrono::milliseconds(300));
  x11test::run({"xdotool", "type", "h\xc3\xa9l lo"});
  feed(rig, [&] { return pressed_keys(rig).size() >= 6; });
  feed(rig, [] { return false; }, std::chrono::milliseconds(300));
  std::vector<std::string> typed;
  for (const auto& key : pressed_keys(rig)) {
    EXPECT_EQ(key.value.kind, K::text) << key.key;
    typed.push_back(key.value.text);
  }
  x11test::run({"setxkbmap", "us"});
  EXPECT_EQ(typed, (std::vector<std::string>{"h", "\xc3\xa9", "l", " ", "l", "o"})) << "a space types once";
}

// Input-method entry (and with it the text a key types) follows the focused field and the
// window's focus; a click on a field switches it on before the keys typed behind the click are read.
TEST_F(WindowInput, InputMethodEntryRunsOnlyWhileTheFocusedWindowsFocusedElementTakesText) {
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  r.set_view([](app::SceneState&) {
    const auto pressed = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
    return el::group()
        .size(300, 150)
        .child(el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("plain").absolute(10, 10).size(150, 30).focusable().on_press(pressed))
        .child(el::group().key("button").absolute(10, 60).size(150, 30).focusable().on_press(pressed));
  });
  rig.handle.update([](states::States&, el::tx::Tx&) { return true; });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  run_until_idle(rig);
  const auto active = [] { return window::SystemWindow::text_input_active(); };
  test_access(r).focus().focused_path = "button";
  rig.host->step(rig.loop);
  EXPECT_FALSE(active()) << "an element that takes no text";
  test_access(r).frame().actions.take();

  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, "50", "25", "click", "1", "type", "Hi!"});
  ASSERT_TRUE(feed(rig, [&] { return pressed_keys(rig).size() >= 3; }));
  std::vector<std::string> typed;
  for (const auto& key : pressed_keys(rig)) typed.push_back(key.value.text);
  EXPECT_EQ(typed, (std::vector<std::string>{"H", "i", "!"})) << "Shift's characters come through the text input";
  run_until_idle(rig);
  ASSERT_EQ(r.focus().focused_path, "plain");
  EXPECT_TRUE(active());

  // The focus leaves the window: nothing the input method sends can reach it, and the host's
  // steps keep it so; back on the window, the field has it again.
  XSetInputFocus(display, 0 /* None: no window has it */, RevertToParent, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(feed(rig, [&] { return !active(); }));
  run_until_idle(rig);
  EXPECT_FALSE(active());
  x11test::run({"xdotool", "windowfocus", "--sync", id});
  EXPECT_TRUE(feed(rig, active));
  test_access(r).focus().focused_path = "button";
  rig.host->step(rig.loop);
  EXPECT_FALSE(active());
}

// The menu bar sees a press before the window: an item's key equivalent runs it at once and the
// press goes no further, while a window-first item rides along as the press's fallback, which
// the key routing runs only when no element takes the press.
TEST_F(WindowInput, MenuKeyEquivalentsRunBeforeTheWindowOrAsThePresssFallback) {
  namespace menu = native_menu::x11;
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  int at_once = 0;
  int fallback = 0;
  auto root = std::make_shared<menu::Menu>();
  root->add(menu::default_x11::menu_item("App", "", ""));
  root->items[0]->submenu = std::make_shared<menu::Menu>();
  const auto add = [&](const char* key, bool window_first, int& count) {
    auto item = menu::default_x11::menu_item(key, "kivraMenuAction:", key);
    item->target = std::make_shared<menu::Target>(
        menu::Target{key, std::make_shared<const std::function<void()>>([&count] { ++count; }), true, window_first});
    root->items[0]->submenu->add(std::move(item));
  };
  add("j", false, at_once);
  add("k", true, fallback);
  menu::set_main_menu(root);
  x11test::run({"xdotool", "key", "ctrl+j"});
  ASSERT_TRUE(feed(rig, [&] { return at_once == 1; }));
  x11test::run({"xdotool", "key", "ctrl+k"});
  ASSERT_TRUE(feed(rig, [&] { return !pressed_keys(rig).empty(); }));
  ASSERT_EQ(pressed_keys(rig).size(), 1U) << "Control+J went no further than the menu";
  const runtime::action::KeyInput* carried = nullptr;
  for (const auto& queued : rig.host->runtime().frame().actions.items()) {
    if (queued.action.kind() != runtime::action::Kind::key_input) continue;
    const auto& input = queued.action.get<runtime::action::Kind::key_input>();
    if (input.event && input.event->pressed) carried = &input;
  }
  ASSERT_NE(carried, nullptr);
  ASSERT_TRUE(carried->answer.has_value());
  EXPECT_EQ(fallback, 0) << "the window gets the press first";
  ASSERT_TRUE(carried->answer->callback);
  (*carried->answer->callback)();
  EXPECT_EQ(fallback, 1);
  menu::reset_thread_menus();
}

// A window whose root takes pastes: each pasted text becomes a line of the notes.
el::El pasting(app::SceneState&) {
  el::El root = el::group().child(el::text("Paste here").key("here"));
  make_mut(root.handlers).rare_mut().on_paste =
      el::handler_kinds::handler<bool(states::States&, const clipboard::ClipboardContent&, el::tx::Tx&)>(
          [](states::States& s, const clipboard::ClipboardContent& content, el::tx::Tx&) {
            s.get<Notes>().lines.push_back("paste " + std::string(content.text.view()));
            return true;
          });
  return root;
}

TEST_F(WindowInput, ACopyReachesTheX11ClipboardAndControlVPastesItBackIntoTheRuntime) {
  ASSERT_TRUE(x11test::have("xclip")) << "scripts/setup installs xclip";
  Rig rig;
  rig.described.view = pasting;
  open(rig);
  if (HasFatalFailure()) return;
  const auto xclip_out = [] {
    std::string out;
    x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out, {}, std::chrono::milliseconds(10000));
    return out;
  };
  // Turns of the loop: window input, wakes (the clipboard worker's among them), frames.
  const auto turns_until = [&](auto done) {
    return feed(rig, [&] {
      rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
      for (const auto& event : rig.sink->take()) rig.host->deliver(event);
      rig.host->step(rig.loop);
      return done();
    });
  };
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.copy_text("abc");
    return false;
  });
  EXPECT_TRUE(turns_until([&] { return xclip_out() == "abc"; })) << xclip_out();

  // Another program's copy, pasted with Control+V: the worker's answer wakes the window, and the
  // next frame hands it to the root's paste handler.
  support::Launch launch;
  launch.program = x11test::find_program("xclip");
  launch.args = {"-i", "-quiet", "-selection", "clipboard"};
  launch.stdin_text = "from xclip";
  support::Child other(launch);
  ASSERT_TRUE(x11test::eventually([&] { return xclip_out() == "from xclip"; }, std::chrono::seconds(30)));
  x11test::run({"xdotool", "key", "ctrl+v"});
  const auto& lines = rig.host->runtime().states().get<Notes>().lines;
  EXPECT_TRUE(turns_until([&] { return std::ranges::find(lines, "paste from xclip") != lines.end(); }));
}

// Three selectable texts in a row, one selectable root.
el::El three_texts(app::SceneState&) {
  el::El row = el::group().key("row").row();
  for (const char* word : {"alpha", "beta", "gamma"}) row = std::move(row).child(el::text(word).key(word).selectable());
  row.selection_root = true;
  return el::group().child(std::move(row));
}

TEST_F(WindowInput, ADragSelectsAcrossTextsAndControlCCopiesThemToTheX11Clipboard) {
  ASSERT_TRUE(x11test::have("xclip")) << "scripts/setup installs xclip";
  Rig rig;
  rig.described.view = three_texts;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  const auto point = [&](std::string_view key, bool end) {
    const auto& box = test_access(r).paint().paint_scratch.screen.at(r.first_keyed(key).value());
    return std::pair{static_cast<int>(end ? box[0] + box[2] - 1 : box[0] + 1), static_cast<int>(box[1] + box[3] / 2)};
  };
  const auto [x0, y0] = point("alpha", false);
  const auto [x1, y1] = point("gamma", true);
  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x0), std::to_string(y0), "mousedown", "1"});
  ASSERT_TRUE(feed(rig, [&] { return r.selection().selection.selecting; }));
  x11test::run({"xdotool", "mousemove", "--window", id, std::to_string((x0 + x1) / 2), std::to_string(y0)});
  x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x1), std::to_string(y1), "mouseup", "1"});
  ASSERT_TRUE(feed(rig, [&] { return !r.selection().selection.selecting; }));
  EXPECT_EQ(r.selected_text(), "alpha\tbeta\tgamma");
  x11test::run({"xdotool", "key", "ctrl+c"});
  const auto xclip_out = [] {
    std::string out;
    x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out, {}, std::chrono::milliseconds(10000));
    return out;
  };
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->step(rig.loop);
    return xclip_out() == "alpha\tbeta\tgamma";
  })) << xclip_out();
}

// A file row that drags out of the window: its end is kept in `dragged_out`, its clicks counted.
std::atomic<int> dragged_out{-1};
std::atomic<int> row_clicks{0};
el::El file_row(app::SceneState&) {
  using namespace el::handler_kinds;
  return el::group().padding(10).child(
      el::group()
          .key("file")
          .size(120, 40)
          .bg({0, 0, 1, 1})
          .on_press(handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) { ++row_clicks; }))
          .on_drag_out(handler<std::optional<drag_out::DragItem>(const states::StatesRef&)>(
              [](const states::StatesRef&) { return drag_out::DragItem{{"/tmp/take one.wav"}}; }))
          .on_drag_end(handler<void(states::States&, const drag_out::DragOutcome&, el::tx::Tx&)>(
              [](states::States&, const drag_out::DragOutcome& end, el::tx::Tx&) {
                dragged_out = static_cast<int>(end.kind);
              })));
}

// A press on the row that moves past its threshold hands the drag to XDND: another
// application's window under the pointer hears it, takes the file on the release, and the row
// learns it was copied. The window hears the press end, so its next click is a click.
TEST_F(WindowInput, ADragOutOfTheWindowDropsItsFileOnAnotherApplicationOverXdnd) {
  Rig rig;
  rig.described.view = file_row;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  r.set_event_logging(true);
  dragged_out = -1;
  row_clicks = 0;
  x11test::XdndTarget target(true, 600, 400, 200);
  ASSERT_TRUE(target.ok());
  const auto logged = [&](std::string_view line) {
    const auto& lines = test_access(r).tooling().event_log;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(line); });
  };
  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, "40", "30", "mousedown", "1"});
  ASSERT_TRUE(feed(rig, [&] { return r.pointer().press.has_value(); }));
  x11test::run({"xdotool", "mousemove", "--window", id, "60", "30"});
  ASSERT_TRUE(feed(rig, [&] { return logged("drag-out file"); })) << "the drag left the window";
  x11test::run({"xdotool", "mousemove", "700", "500"});
  ASSERT_TRUE(x11test::eventually([&] { return target.positions() > 0; }, std::chrono::seconds(60)));
  x11test::run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(feed(rig, [&] {
    for (const auto& wake : rig.sink->take()) rig.host->deliver(wake);
    rig.host->step(rig.loop);
    return dragged_out >= 0;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(dragged_out, static_cast<int>(drag_out::DragOutcome::Kind::Copied));
  EXPECT_EQ(target.dropped(), "file:///tmp/take%20one.wav\r\n");
  EXPECT_TRUE(logged("drag-end Copied file"));
  EXPECT_EQ(row_clicks, 0) << "the drag was no click";
  x11test::run({"xdotool", "mousemove", "--window", id, "40", "30", "click", "1"});
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->step(rig.loop);
    return row_clicks == 1;
  })) << "the click after the drag";
}

// A well that takes dropped files: what it heard of the drag.
std::mutex well_lock;
std::vector<std::string> well_heard;
el::El drop_well(app::SceneState&) {
  using namespace el::handler_kinds;
  el::drop::DropSpec spec;
  spec.on_drop_hover = handler<void(states::States&, bool, el::tx::Tx&)>([](states::States&, bool on, el::tx::Tx&) {
    const std::lock_guard lock(well_lock);
    well_heard.push_back(on ? "hover on" : "hover off");
  });
  spec.on_drop_files = handler<void(states::States&, const std::vector<std::filesystem::path>&, el::tx::Tx&)>(
      [](states::States&, const std::vector<std::filesystem::path>& paths, el::tx::Tx&) {
        std::string line = "drop";
        for (const auto& p : paths) line += " " + p.string();
        const std::lock_guard lock(well_lock);
        well_heard.push_back(line);
      });
  return el::group().padding(10).child(el::group().key("well").size(200, 100).bg({0, 1, 0, 1}).on_drop(std::move(spec)));
}

// Another application drags two files over the window: the window names a proxy of the app's,
// which answers each position with a copy for the window; the well hears the drag enter and takes
// both paths on the drop. A drag that leaves again ends its hover.
TEST_F(WindowInput, FilesDraggedInOverXdndFromAnotherApplicationReachTheElementUnderThePointer) {
  Rig rig;
  rig.described.view = drop_well;
  open(rig);
  if (HasFatalFailure()) return;
  {
    const std::lock_guard lock(well_lock);
    well_heard.clear();
  }
  const auto heard = [] {
    const std::lock_guard lock(well_lock);
    return well_heard;
  };
  const auto step_until = [&](auto done) {
    return feed(rig, [&] {
      for (const auto& wake : rig.sink->take()) rig.host->deliver(wake);
      rig.host->step(rig.loop);
      return done();
    }, std::chrono::seconds(60));
  };
  ::Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  int root_x = 0;
  int root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, static_cast<::Window>(window), DefaultRootWindow(d), 0, 0, &root_x, &root_y, &child);
  XCloseDisplay(d);
  using Offer = std::vector<std::pair<std::string, std::string>>;
  x11test::XdndSource source(Offer{{"text/uri-list", "file:///tmp/take%20one.wav\r\nfile:///tmp/two.wav\r\n"}});
  ASSERT_TRUE(source.ok());
  EXPECT_NE(source.messages_for(window), window) << "the window names a proxy";
  source.enter(window);
  const auto first = source.position(window, root_x + 60, root_y + 40);
  ASSERT_TRUE(first.came);
  EXPECT_EQ(first.from, window);
  EXPECT_TRUE(first.accepted);
  EXPECT_EQ(first.action, "XdndActionCopy");
  ASSERT_TRUE(step_until([&] { return !heard().empty(); }));
  EXPECT_TRUE(source.position(window, root_x + 80, root_y + 50).accepted);
  const auto finished = source.drop(window);
  EXPECT_TRUE(finished.accepted);
  ASSERT_TRUE(step_until([&] { return !heard().empty() && heard().back().starts_with("drop"); })) << heard().size();
  EXPECT_EQ(heard(), (std::vector<std::string>{"hover on", "hover off", "drop /tmp/take one.wav /tmp/two.wav"}))
      << "the drop ends the hover";

  // Outside the well, then away: the hover ends and nothing drops.
  {
    const std::lock_guard lock(well_lock);
    well_heard.clear();
  }
  x11test::XdndSource again(Offer{{"text/uri-list", "file:///tmp/two.wav\r\n"}});
  again.enter(window);
  EXPECT_TRUE(again.position(window, root_x + 60, root_y + 40).accepted);
  ASSERT_TRUE(step_until([&] { return !heard().empty(); }));
  again.leave(window);
  EXPECT_TRUE(step_until([&] { return heard().size() >= 2; }));
  EXPECT_EQ(heard(), (std::vector<std::string>{"hover on", "hover off"}));
}

// One selectable paragraph with four spaces between its words.
el::El spaced_words(app::SceneState&) {
  return el::group().padding(10).child(el::text("alpha    beta    gamma").key("words").selectable());
}

// A selectable text with the I-beam of its own inside a padded button with the crosshair.
el::El cursor_words(app::SceneState&) {
  el::El words = el::text("alpha beta").key("words").selectable().cursor(cursor::Cursor{cursor::CursorKind::Text});
  return el::group()
      .padding(20)
      .cursor(cursor::Cursor{cursor::CursorKind::Crosshair})
      .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {}))
      .child(std::move(words));
}

TEST_F(WindowInput, TheIBeamShowsOverSelectableTextAndStaysWhileADragLeavesIt) {
  Rig rig;
  rig.described.view = cursor_words;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  const auto& box = test_access(r).paint().paint_scratch.screen.at(r.first_keyed("words").value());
  const std::string id = std::to_string(window);
  const std::string text_x = std::to_string(static_cast<int>(box[0] + 2)), text_y = std::to_string(static_cast<int>(box[1] + box[3] / 2));
  const auto shows = [&](std::vector<std::string> args, cursor::CursorKind kind) {
    args.insert(args.begin(), "xdotool");
    x11test::run(args);
    return feed(rig, [&] {
      rig.host->step(rig.loop);
      const auto shown = rig.host->applied_cursor();
      return shown && shown->kind == kind;
    });
  };
  EXPECT_TRUE(shows({"mousemove", "--window", id, text_x, text_y}, cursor::CursorKind::Text)) << "the text's own cursor";
  EXPECT_TRUE(shows({"mousemove", "--window", id, "5", "5"}, cursor::CursorKind::Crosshair)) << "the group's, in its padding";
  EXPECT_TRUE(shows({"mousemove", "--window", id, text_x, text_y, "mousedown", "1"}, cursor::CursorKind::Text));
  ASSERT_TRUE(feed(rig, [&] { return r.selection().selection.selecting; }));
  EXPECT_TRUE(shows({"mousemove", "--window", id, "5", "5"}, cursor::CursorKind::Text)) << "the anchor's, while the drag is off the text";
  EXPECT_TRUE(shows({"mouseup", "1"}, cursor::CursorKind::Crosshair)) << "after the drag, the group's again";
}

// A 16 × 16 picture of one colour (straight alpha 200), for an image cursor.
const std::vector<std::uint8_t>& cursor_png() {
  static const auto png = ::platform::png::encode_rgba(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200));
  return png;
}

// A padded area with the pointing hand around a padded one with an image cursor.
el::El cursor_areas(app::SceneState&) {
  el::El inner = el::group()
                     .padding(20)
                     .key("image")
                     .cursor(cursor::Cursor{cursor::CursorKind::Image, cursor::CursorImage{cursor_png(), 3.0F, 5.0F}})
                     .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                         [](states::States&, el::tx::Tx&) {}))
                     .child(el::text("image"));
  return el::group()
      .padding(30)
      .cursor(cursor::Cursor{cursor::CursorKind::Pointer, {}})
      .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {}))
      .child(std::move(inner));
}

TEST_F(WindowInput, TheServerShowsTheHandAndImageCursorsOverTheirElements) {
  Rig rig;
  rig.described.view = cursor_areas;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  const auto& box = test_access(r).paint().paint_scratch.screen.at(r.first_keyed("image").value());
  const std::string id = std::to_string(window);
  const auto move_to = [&](int x, int y) {
    x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  };
  const auto shown = [] { return ::platform::x11::cursor::shown().value_or(::platform::x11::cursor::Shown{}); };
  move_to(5, 5);
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->step(rig.loop);
    return shown().name == "hand2";
  })) << shown().name;
  move_to(static_cast<int>(box[0] + box[2] / 2), static_cast<int>(box[1] + box[3] / 2));
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->step(rig.loop);
    const auto now = shown();
    return now.width == 16 && now.height == 16;
  })) << shown().width;
  const auto image = shown();
  EXPECT_EQ(image.hot_x, 6u) << "3 points at scale 2";
  EXPECT_EQ(image.hot_y, 10u);
  ASSERT_FALSE(image.argb.empty());
  EXPECT_EQ(image.argb.front(), 0xC89D9D9Du) << "the picture's pixels, premultiplied";
  EXPECT_TRUE(rig.host->applied_cursor() && rig.host->applied_cursor()->kind == cursor::CursorKind::Image);
}

TEST_F(WindowInput, ATripleClickOnAWordSelectsTheLineAndPaintsItsBand) {
  Rig rig;
  rig.described.view = spaced_words;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  const std::uint32_t words = r.first_keyed("words").value();
  // Where the gap after "alpha", "beta" and the text's end show, from the laid-out text.
  const auto piece = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<runtime::Rect> out;
    r.push_range_rects(words, from, to, out);
    return out.at(0);
  };
  const runtime::Rect gap = piece(5, 9);
  const runtime::Rect beta = piece(9, 13);
  const runtime::Rect all = piece(0, 21);
  const int gap_x = static_cast<int>((gap.x0 + gap.x1) / 2);
  const int mid_y = static_cast<int>((gap.y0 + gap.y1) / 2);
  const int past_x = static_cast<int>(all.x1 + 20);
  const auto near = [](unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16}) {
      const int ca = static_cast<int>((a >> shift) & 0xFF);
      const int cb = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(ca - cb) > 8) return false;
    }
    return true;
  };
  const unsigned long background = pixel(window, past_x, mid_y);
  EXPECT_TRUE(near(pixel(window, gap_x, mid_y), background)) << "no band before the clicks";

  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(static_cast<int>((beta.x0 + beta.x1) / 2)),
                std::to_string(mid_y)});
  x11test::run({"xdotool", "click", "--repeat", "3", "--delay", "80", "1"});
  ASSERT_TRUE(feed(rig, [&] { return r.selected_text() == "alpha    beta    gamma" && !r.selection().selection.selecting; }))
      << r.selected_text().value_or("<none>");
  // The frames draw the band: the gap shows the selection colour, past the text the background.
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    rig.host->step(rig.loop);
    return !near(pixel(window, gap_x, mid_y), background);
  }));
  const unsigned long band = pixel(window, gap_x, mid_y);
  EXPECT_TRUE(near(band, 0xB3D7FF)) << "the selection colour, opaque over the background: " << std::hex << band;
  EXPECT_TRUE(near(pixel(window, past_x, mid_y), background));
}

// A label of two links whose handler writes "link {target}" into the notes; a hovered link is
// filled, glyphs and all, in one colour.
el::El two_links(app::SceneState&) {
  el::El label = el::text("see alpha and beta").key("label");
  const color::Color red{0.9F, 0.1F, 0.1F, 1.0F};
  for (const auto& [start, end, target] : {std::tuple{4U, 9U, "first"}, std::tuple{14U, 18U, "second"}}) {
    text::span::Link link;
    link.start = start;
    link.end = end;
    link.target = target;
    link.hover.fill = red;
    link.hover.glyph = red;
    label = std::move(label).link(std::move(link));
  }
  auto spec = std::make_shared<el::text_spec::TextSpec>(*label.text_part);
  spec->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
      [](states::States& s, std::string_view target, el::tx::Tx&) { s.get<Notes>().lines.push_back("link " + std::string(target)); });
  label.text_part = spec;
  return el::group().padding(20).child(std::move(label));
}

TEST_F(WindowInput, AClickOnTheSecondLinkRunsItsHandlerWithItsTargetAndTheLinkShowsItsHoverFill) {
  Rig rig;
  rig.described.view = two_links;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  const std::uint32_t label = r.first_keyed("label").value();
  const auto boxes = r.link_boxes(label, r.drawn_rect(label));
  ASSERT_EQ(boxes.size(), 2U);
  const runtime::Rect& second = boxes[1].second;
  const int x = static_cast<int>((second.x0 + second.x1) / 2);
  const int y = static_cast<int>((second.y0 + second.y1) / 2);
  const auto near_red = [](unsigned long p) {
    const int red = int((p >> 16) & 0xFF);
    const int green = int((p >> 8) & 0xFF);
    const int blue = int(p & 0xFF);
    // 0.9 and 0.1 encoded to sRGB bytes.
    return std::abs(red - 243) <= 2 && std::abs(green - 89) <= 2 && std::abs(blue - 89) <= 2;
  };
  EXPECT_FALSE(near_red(pixel(window, x, y))) << "not filled before the pointer comes";
  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  x11test::run({"xdotool", "click", "1"});
  const auto& lines = r.states().get<Notes>().lines;
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    rig.host->step(rig.loop);
    return std::ranges::find(lines, "link second") != lines.end();
  })) << "the handler got the second link's target";
  EXPECT_EQ(std::ranges::find(lines, "link first"), lines.end());
  unsigned long seen = 0;
  EXPECT_TRUE(feed(rig, [&] {
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    rig.host->step(rig.loop);
    seen = pixel(window, x, y);
    return near_red(seen);
  })) << "the hover fill under the pointer: " << std::hex << seen;
}

TEST_F(WindowInput, ClicksAndWheelStepsReachTheRuntimeAtThePointerInPoints) {
  using IK = input::InputEvent::Kind;
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  auto& inputs = test_access(rig.host->runtime()).pointer().pointer_inputs;
  const auto count = [&](IK kind) {
    return std::count_if(inputs.begin(), inputs.end(), [&](const auto& p) { return p.kind == kind; });
  };
  x11test::run({"xdotool", "click", "1"});
  ASSERT_TRUE(feed(rig, [&] { return count(IK::pointer_up) == 1; }));
  ASSERT_EQ(count(IK::pointer_down), 1);
  for (const auto& p : inputs) {
    if (p.kind != IK::pointer_down && p.kind != IK::pointer_up) continue;
    EXPECT_EQ(p.at, (runtime::action::Point{40, 30}));
  }

  inputs.clear();
  x11test::run({"xdotool", "click", "5"});
  x11test::run({"xdotool", "click", "5"});
  // Steps that wait together for the window arrive as one.
  const auto down = [&] {
    float sum = 0;
    for (const auto& p : inputs) sum += p.kind == IK::wheel ? p.dy : 0;
    return sum;
  };
  EXPECT_TRUE(feed(rig, [&] { return down() == -80.0F; })) << "two lines toward the user, not " << down();
  for (const auto& p : inputs) {
    if (p.kind == IK::wheel) EXPECT_EQ(p.at, (runtime::action::Point{40, 30}));
  }
}

TEST_F(WindowInput, ASecureFieldKeepsTheKeyboardWhileFocusedAndTheDropPointerReadsThePointer) {
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  r.set_view([](app::SceneState&) {
    edit::TextEdit secret("");
    secret.set_secure(true);
    return el::group()
        .child(el::text_input(secret, el::text_spec::TextFont{}).key("secret"))
        .child(el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("plain"));
  });
  rig.handle.update([](states::States&, el::tx::Tx&) { return true; });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  run_until_idle(rig);
  const auto path_of = [&](const char* key) {
    for (const auto& node : r.arena().nodes) {
      if (node.key == key) return *node.path;
    }
    return std::string();
  };
  ASSERT_FALSE(path_of("secret").empty()) << r.arena().nodes.size();
  // Another client's keyboard grab, as another application's hot key or a key logger would make.
  const auto other_grab = [] {
    Display* d = XOpenDisplay(nullptr);
    const int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return status;
  };
  // The feed passes input alone; the focus report is the window layer's.
  rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::focused, 0, 0});
  test_access(r).focus().focused_path = path_of("secret");
  rig.host->step(rig.loop);
  EXPECT_EQ(other_grab(), AlreadyGrabbed) << "the secure field keeps the keyboard";
  test_access(r).focus().focused_path = path_of("plain");
  rig.host->step(rig.loop);
  EXPECT_EQ(other_grab(), GrabSuccess) << "a plain field lets it go";
  test_access(r).focus().focused_path = path_of("secret");
  rig.host->step(rig.loop);
  EXPECT_EQ(other_grab(), AlreadyGrabbed);
  rig.host->hide_window();
  EXPECT_EQ(other_grab(), GrabSuccess) << "hiding the window lets it go";

  rig.host->open_window(true);
  ASSERT_TRUE(x11test::eventually([&] { return viewable(rig.host->native_window_number()); }, std::chrono::seconds(30)));
  x11test::run({"xdotool", "mousemove", "--window", std::to_string(rig.host->native_window_number()), "40", "30"});
  EXPECT_TRUE(x11test::eventually([&] { return rig.host->drop_pointer() == std::pair{40.0F, 30.0F}; },
                                  std::chrono::seconds(30)))
      << "at scale 1, in window points";
}

TEST_F(WindowInput, TwoWheelClicksScrollTheListUnderThePointerByEightyPoints) {
  Rig rig;
  rig.described.view = tall_list;
  open(rig);
  if (HasFatalFailure()) return;
  runtime::RuntimeCore& r = rig.host->runtime();
  const auto list = [&] { return scroll_state(r, "list"); };
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(pixel(window, 100, 10), 0xFF0000UL) << "row 0 at the top";
  x11test::run({"xdotool", "click", "5"});
  x11test::run({"xdotool", "click", "5"});
  ASSERT_TRUE(feed(rig, [&] { return list()->y == 80.0; })) << "at " << list()->y;
  run_until_idle(rig);
  // Row 2 (80 to 120 in the content) now shows at the top of the window.
  const auto shown = [&] { return pixel(window, 100, 10) == 0x0000FFUL; };
  EXPECT_TRUE(x11test::eventually(shown, std::chrono::seconds(30))) << std::hex << pixel(window, 100, 10);
  EXPECT_EQ(pixel(window, 100, 50), 0xFF0000UL) << "row 3 below it";
}

// Ten thousand 40-point rows from a row source, red, green and blue in turn, at the estimate, so
// that a scroll remounts the list without running the view.
el::El row_source_list(app::SceneState&) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 10000;
  source->key = [](states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
  source->build = [](states::States&, std::uint64_t i) { return coloured_row(i); };
  el::El rows = el::group().key("rows").column().growth({}).virtual_rows(std::move(source), 40);
  rows.style.set_flex_shrink(0.0F);
  return el::group().child(el::group().key("list").size(200, 150).column().scroll_y().child(std::move(rows)));
}

TEST_F(WindowInput, TwoWheelClicksOverARowSourceListBuildOnlyTheRowsThatEnterAndShowTheRowsAtTheOffset) {
  Rig rig;
  rig.described.view = row_source_list;
  open(rig);
  if (HasFatalFailure()) return;
  runtime::RuntimeCore& r = rig.host->runtime();
  const auto list = [&] { return scroll_state(r, "list"); };
  ASSERT_NE(list(), nullptr);
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
  const el::virtual_list::VirtualList& rows = test_access(r).virtual_rows().virtual_lists.at(0).second;
  EXPECT_LT(rows.end() - rows.start(), 50U) << "only the window is mounted";
  const std::size_t old_start = rows.start();
  const std::size_t old_end = rows.end();
  const std::uint64_t built = r.virtual_rows().rows_built;
  const std::uint64_t views = r.commit().view_runs;
  const std::uint64_t remounts = r.virtual_rows().remounts;
  EXPECT_EQ(pixel(window, 100, 10), 0xFF0000UL) << "row 0 at the top";
  x11test::run({"xdotool", "click", "5"});
  x11test::run({"xdotool", "click", "5"});
  ASSERT_TRUE(feed(rig, [&] { return list()->y == 80.0; })) << "at " << list()->y;
  run_until_idle(rig);
  EXPECT_GT(r.virtual_rows().remounts, remounts) << "the window moved down with the offset";
  std::size_t entering = 0;
  for (std::size_t i = rows.start(); i < rows.end(); ++i) entering += i < old_start || i >= old_end ? 1 : 0;
  EXPECT_GT(entering, 0U);
  EXPECT_EQ(r.virtual_rows().rows_built - built, entering) << "window " << rows.start() << " to " << rows.end();
  EXPECT_EQ(r.commit().view_runs, views) << "a scroll remounts the list without the view";
  // Row 2 (80 to 120 in the content) now shows at the top of the window, row 3 below it.
  const auto shown = [&] { return pixel(window, 100, 10) == 0x0000FFUL; };
  EXPECT_TRUE(x11test::eventually(shown, std::chrono::seconds(30))) << std::hex << pixel(window, 100, 10);
  EXPECT_EQ(pixel(window, 100, 50), 0xFF0000UL);
}

// Thirty rows of wrapping text in a list that asks for an automatic anchor: a narrower window
// makes every row above the view taller.
el::El wrapping_rows(app::SceneState&) {
  std::vector<el::El> rows;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(el::text_owned("Row " + std::to_string(i) + " says a few words that wrap in a narrow window")
                       .key("r" + std::to_string(i))
                       .wrap()
                       .w_full());
  }
  return el::group().w_full().h_full().child(
      el::group().key("list").w_full().h_full().column().scroll_y().anchoring().children(std::move(rows)));
}

TEST_F(WindowInput, ANarrowerWindowKeepsTheRowAtTheTopOfTheListWhereItWasWhileRowsAboveItRewrap) {
  Rig rig;
  rig.options.min_size = windows::PointSize{100, 100};
  rig.described.view = wrapping_rows;
  open(rig);
  if (HasFatalFailure()) return;
  runtime::RuntimeCore& r = rig.host->runtime();
  const auto list = [&] { return scroll_state(r, "list"); };
  ASSERT_NE(list(), nullptr);
  for (int i = 0; i < 4; ++i) x11test::run({"xdotool", "click", "5"});
  ASSERT_TRUE(feed(rig, [&] { return list()->y == 160.0; })) << "at " << list()->y;
  run_until_idle(rig);
  // The row painted across the list's top, and how far below that top it starts.
  const auto painted_top = [&](const std::string& path) -> std::optional<float> {
    const auto at = r.find_path(path);
    const auto box = r.find_path("list");
    if (!at || !box || r.paint().paint_scratch.screen.size() != r.arena().nodes.size()) return std::nullopt;
    return r.paint().paint_scratch.screen[*at][1] - r.paint().paint_scratch.screen[*box][1];
  };
  std::string row;
  for (int i = 0; i < 30 && row.empty(); ++i) {
    const std::string path = "list/r" + std::to_string(i);
    const auto at = r.find_path(path);
    ASSERT_TRUE(at) << path;
    const auto top = painted_top(path);
    ASSERT_TRUE(top);
    if (*top + r.paint().paint_scratch.screen[*at][3] > 0.5F) row = path;
  }
  ASSERT_FALSE(row.empty());
  const float before = *painted_top(row);
  const float first_height = r.arena().nodes[*r.find_path("list/r0")].box.height();
  const double offset = list()->y;

  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "windowsize", id, "130", "150"});
  // The window's own events, its resize among them, reach the host.
  const auto resized = [&] {
    while (auto event = events->poll()) {
      auto* record = std::get_if<WindowEventRecord>(&*event);
      if (record != nullptr && rig.host->owns_window(record->id)) rig.host->window_event(rig.loop, record->id, record->event);
    }
    rig.host->begin_iteration(StartCause{StartCause::Kind::resume_time_reached, Clock::now(), Clock::now()});
    rig.host->step(rig.loop);
    return r.window().width == 130.0F && r.arena().nodes.size() > 0 && r.arena().nodes[*r.find_path("list/r0")].box.height() > first_height;
  };
  ASSERT_TRUE(x11test::eventually(resized, std::chrono::seconds(30))) << "width " << r.window().width;
  run_until_idle(rig);
  EXPECT_GT(list()->y, offset + 20.0) << "the rows above grew, and the list scrolled by as much";
  const auto after = painted_top(row);
  ASSERT_TRUE(after);
  EXPECT_NEAR(*after, before, 0.5F) << row << " stays where it was painted";
}

TEST_F(WindowInput, AFingerDraggedUpTheListScrollsItAndALiftWithoutMotionLeavesItThere) {
  Rig rig;
  rig.described.view = tall_list;
  open(rig);
  if (HasFatalFailure()) return;
  runtime::RuntimeCore& r = rig.host->runtime();
  const auto list = [&]() -> const runtime::types::ScrollState& { return r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("list")].id); };
  ASSERT_EQ(list().y, 0.0);
  // One finger, as the window library reports it: down at (100, 120), up the window by 60
  // pixels, held still, then lifted.
  const auto finger = [&](std::uint8_t phase, std::int32_t y) {
    WindowEvent touch{WindowEvent::Kind::touch, 100, y};
    touch.finger = 7;
    touch.phase = phase;
    rig.host->window_event(rig.loop, 0, touch);
  };
  finger(0, 120);
  for (std::int32_t y = 110; y >= 60; y -= 10) finger(1, y);
  EXPECT_EQ(list().y, 60.0) << "the list follows the finger";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  finger(2, 60);
  run_until_idle(rig);
  EXPECT_EQ(list().y, 60.0) << "a finger that stopped before it lifted flings nothing";
}

// Two red buttons on white: "save" at (20, 20) and "other" at (120, 20), 80 by 40 points, the
// second blue while hovered.
el::El two_buttons(app::SceneState&) {
  const auto press = [](const char* key) {
    return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
        [key](states::States& s, el::tx::Tx&) { s.get<Notes>().lines.push_back(std::string("press ") + key); });
  };
  return el::group()
      .size(200, 150)
      .bg({1, 1, 1, 1})
      .child(el::group().key("save").absolute(20, 20).size(80, 40).bg({1, 0, 0, 1}).on_press(press("save")))
      .child(el::group().key("other").absolute(120, 20).size(80, 40).bg({1, 0, 0, 1}).hover_bg({0, 0, 1, 1}).on_press(press("other")));
}

TEST_F(WindowInput, AClickRunsTheButtonsHandlerAndTheHoveredButtonShowsItsHoverColour) {
  Rig rig;
  rig.described.view = two_buttons;
  open(rig);
  if (HasFatalFailure()) return;
  auto& runtime = rig.host->runtime();
  runtime.set_event_logging(true);
  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, "60", "40", "click", "1"});
  ASSERT_TRUE(feed(rig, [&] { return runtime.frame().actions.has(runtime::action::Kind::press); }));
  run_until_idle(rig);
  EXPECT_NE(std::ranges::find(runtime.tooling().event_log, "press save"), runtime.tooling().event_log.end());
  EXPECT_EQ(runtime.states().get<Notes>().lines.back(), "press save");

  const auto near_blue = [&] {
    const unsigned long p = pixel(window, 160, 40);
    return ((p >> 16) & 0xFF) <= 2 && ((p >> 8) & 0xFF) <= 2 && (p & 0xFF) >= 253;
  };
  EXPECT_FALSE(near_blue()) << "not hovered yet: " << std::hex << pixel(window, 160, 40);
  x11test::run({"xdotool", "mousemove", "--window", id, "160", "40"});
  const auto end = Clock::now() + std::chrono::seconds(30);
  // Every event of the window reaches the host now, its redraw requests among them.
  while (Clock::now() < end && !near_blue()) {
    while (auto event = events->poll()) {
      auto* record = std::get_if<WindowEventRecord>(&*event);
      if (record != nullptr && rig.host->owns_window(record->id)) rig.host->window_event(rig.loop, record->id, record->event);
    }
    run_until_idle(rig);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(near_blue()) << std::hex << pixel(window, 160, 40);
  EXPECT_EQ(runtime.hover().hover_target, "other");
}

// Two focusable buttons and a default button, each noting its presses.
el::El keyboard_buttons(app::SceneState&) {
  const auto press = [](const char* key) {
    return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
        [key](states::States& s, el::tx::Tx&) { s.get<Notes>().lines.push_back(std::string("press ") + key); });
  };
  return el::group()
      .size(300, 150)
      .bg({1, 1, 1, 1})
      .child(el::group().key("first").absolute(10, 10).size(80, 40).focusable().on_press(press("first")))
      .child(el::group().key("second").absolute(100, 10).size(80, 40).focusable().on_press(press("second")))
      .child(el::group().key("ok").absolute(190, 10).size(80, 40).focusable().default_button().on_press(press("ok")));
}

TEST_F(WindowInput, TabTabSpacePressesTheSecondButtonAndReturnPressesTheDefaultButtonOnce) {
  struct Case {
    std::vector<std::string> keys;
    std::string pressed;
  };
  for (const Case& c : {Case{{"Tab", "Tab", "space"}, "press second"}, Case{{"Return"}, "press ok"}}) {
    SCOPED_TRACE(c.pressed);
    Rig rig;  // a fresh window for each
    rig.described.view = keyboard_buttons;
    open(rig);
    if (HasFatalFailure()) return;
    auto& lines = rig.host->runtime().states().get<Notes>().lines;
    lines.clear();
    std::vector<std::string> command{"xdotool", "key", "--delay", "50"};
    command.insert(command.end(), c.keys.begin(), c.keys.end());
    x11test::run(command);
    // Each key's frame runs before the next key is read, as the loop would run them.
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && lines.empty()) {
      feed(rig, [] { return false; }, std::chrono::milliseconds(20));
      run_until_idle(rig);
    }
    feed(rig, [] { return false; }, std::chrono::milliseconds(300));
    run_until_idle(rig);
    EXPECT_EQ(lines, (std::vector<std::string>{c.pressed})) << "pressed once";
  }
}

// A card holding a button, each writing its key when hovered, and after it a default button
// with a focus ring.
el::El hover_card(app::SceneState&) {
  const auto hovered = [](const char* key) {
    return el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
        [key](states::States& s, el::PointerEvent, el::tx::Tx&) { s.get<Notes>().lines.push_back(std::string("hover ") + key); });
  };
  const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [](states::States& s, el::tx::Tx&) { s.get<Notes>().lines.push_back("press other"); });
  el::El other = el::group().key("other").absolute(120, 20).size(60, 40).bg({0, 0, 1, 1}).focusable()
                     .focus_ring({1, 0, 0, 1}, 2, 2).default_button().on_press(press);
  return el::group()
      .size(200, 150)
      .bg({1, 1, 1, 1})
      .child(el::group().key("card").absolute(10, 10).size(100, 100).bg({0, 1, 0, 1}).on_hover(hovered("card"))
                 .child(el::group().key("button").absolute(20, 20).size(60, 40).bg({1, 0, 0, 1}).focusable()
                            .on_hover(hovered("card/button"))))
      .child(std::move(other));
}

TEST_F(WindowInput, TheDeepestHoveredElementTakesTheHoverAndRepeatedClicksCount) {
  Rig rig;
  rig.described.view = hover_card;
  open(rig);
  if (HasFatalFailure()) return;
  auto& runtime = rig.host->runtime();
  const std::string id = std::to_string(window);
  const auto heard = [&](std::string_view line) {
    const auto& lines = runtime.states().get<Notes>().lines;
    return std::ranges::find(lines, line) != lines.end();
  };
  // From empty space to the button's centre: the card at (10, 10), the button 20 points into it.
  x11test::run({"xdotool", "mousemove", "--window", id, "150", "130"});
  feed(rig, [&] { return !runtime.hover().hover_target; });
  run_until_idle(rig);
  x11test::run({"xdotool", "mousemove", "--window", id, "60", "50"});
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end && !heard("hover card/button")) {
    feed(rig, [] { return false; }, std::chrono::milliseconds(50));
    run_until_idle(rig);
  }
  EXPECT_TRUE(heard("hover card/button")) << ::testing::PrintToString(runtime.states().get<Notes>().lines);
  EXPECT_FALSE(heard("hover card")) << "the card holds the button and gives the hover to it";
  EXPECT_EQ(runtime.hover().hover_target, "card/button");

  // Three presses in quick succession on the button count as a triple click.
  x11test::run({"xdotool", "click", "--repeat", "3", "--delay", "60", "1"});
  using IK = input::InputEvent::Kind;
  ASSERT_TRUE(feed(rig, [&] {
    return std::ranges::count_if(runtime.pointer().pointer_inputs, [](const auto& p) { return p.kind == IK::pointer_up; }) == 3;
  }));
  EXPECT_EQ(runtime.pointer().press_clicks.key, "card/button");
  EXPECT_EQ(runtime.pointer().press_clicks.count, 3U);
}

// The window manager's close and the app's close request are one close.
TEST_F(OpenedWindow, ACloseRetiresTheHostUnlessTheAppKeepsItAndThenItHidesUntilTheNextShow) {
  for (const auto& [hides, by_app] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string(hides ? "close hides" : "close retires") + (by_app ? ", asked by the app" : ""));
    Rig rig;
    rig.close_hides = hides;
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    const auto window = rig.host->native_window_number();
    ASSERT_TRUE(x11test::eventually([&] { return viewable(window); }));
    if (by_app) {
      rig.handle.close_window();
      rig.host->step(rig.loop);
    } else {
      // The loop hands the host only its own window's events; the id is not looked at again.
      rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::close_requested, 0, 0});
    }
    EXPECT_EQ(rig.host->is_closed(), !hides);
    EXPECT_FALSE(rig.handle.main_window_visible());
    EXPECT_FALSE(rig.host->runtime().window().visible);
    EXPECT_TRUE(x11test::eventually([&] { return !rig.host->has_window() || !viewable(window); }));
    rig.handle.show_window();
    rig.host->step(rig.loop);
    EXPECT_EQ(rig.handle.main_window_visible(), hides) << "a retired host shows nothing again";
    if (hides) {
      EXPECT_TRUE(x11test::eventually([&] { return viewable(rig.host->native_window_number()); }));
    }
  }
}

bool close_again(states::States& s, el::tx::Tx& tx) {
  s.get<Notes>().lines.push_back("closing");
  tx.close_window();
  return true;
}

// The on-close handler runs before the window goes, and what it asks of the window is served in
// the same turn: a close it asks for again finds the window retired or hidden and ends there.
TEST_F(OpenedWindow, AnOnCloseHandlerThatAsksToCloseAgainRunsOncePerClose) {
  for (const bool hides : {false, true}) {
    SCOPED_TRACE(hides ? "close hides" : "close retires");
    Rig rig;
    rig.close_hides = hides;
    rig.described.on_close = close_again;
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    const auto closings = [&] {
      const auto& lines = rig.host->runtime().states().get<Notes>().lines;
      return std::count(lines.begin(), lines.end(), "closing");
    };
    rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::close_requested, 0, 0});
    EXPECT_EQ(closings(), 1);
    EXPECT_EQ(rig.host->close_rounds(), 1u) << "the close it asked for was served, and changed nothing";
    EXPECT_FALSE(rig.host->runtime().window().visible);
    if (!hides) continue;
    rig.handle.show_window();
    rig.host->step(rig.loop);
    EXPECT_TRUE(rig.host->runtime().window().visible) << "a show makes the runtime see the window again";
    rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::close_requested, 0, 0});
    EXPECT_EQ(closings(), 2);
  }
}

TEST_F(OpenedWindow, AHideDeliversTheDragOutOutcomesStillOwedBeforeTheRuntimeStopsSeeingTheWindow) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  auto& r = rig.host->runtime();
  r.pointer().drag_out_outcomes->push_back(runtime::action::DragOutEnd{"gone", drag_out::DragOutcome{}});
  rig.handle.hide_window();
  rig.host->step(rig.loop);
  EXPECT_FALSE(rig.host->shown());
  EXPECT_TRUE(r.pointer().drag_out_outcomes->empty()) << "a zero-time advance took them to their handlers";
  EXPECT_FALSE(r.window().visible);
  rig.handle.show_window();
  rig.host->step(rig.loop);
  EXPECT_TRUE(r.window().visible);
}

TEST_F(OpenedWindow, ItsWindowEventsTellTheChromeWhenTheWindowEntersOrLeavesFullScreen) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  SDL_Window* native = nullptr;
  for (Uint32 id = 1; id < 64 && native == nullptr; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && SDL_GetWindowTitle(w) == std::string("test")) native = w;
  }
  ASSERT_NE(native, nullptr);
  const WindowEvent moved{WindowEvent::Kind::moved, 0, 0};
  rig.host->window_event(rig.loop, 0, moved);
  EXPECT_EQ(rig.host->fullscreen_changes(), 0u) << "nothing changed";
  ASSERT_EQ(SDL_SetWindowFullscreen(native, SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
  rig.host->window_event(rig.loop, 0, moved);
  rig.host->window_event(rig.loop, 0, moved);
  EXPECT_EQ(rig.host->fullscreen_changes(), 1u) << "one change, heard once";
  ASSERT_EQ(SDL_SetWindowFullscreen(native, 0), 0) << SDL_GetError();
  rig.host->window_event(rig.loop, 0, moved);
  EXPECT_EQ(rig.host->fullscreen_changes(), 2u);
}

TEST_F(OpenedWindow, ItsWindowHoldsTheAppsButtonPositionWhileItLives) {
  Rig rig;
  rig.traffic_lights = std::pair{14.0F, 9.0F};
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  EXPECT_EQ(rig.host->traffic_lights(), (platform::traffic_lights::Position{14.0, 9.0}));
  Rig plain;
  shown(plain);
  plain.host->open(plain.loop);
  ASSERT_TRUE(plain.host->has_window()) << plain.launch_error().value_or("");
  EXPECT_EQ(plain.host->traffic_lights(), std::nullopt) << "no position asked, none registered";
}

// On Linux the context menu is the secondary button's: a primary click with Control (Kivra's
// Command group) or Super held is a click with that key held, which reaches the runtime as a
// press and a release and opens no selection menu.
TEST_F(OpenedWindow, ASecondaryReleaseOpensTheSelectionMenuAndAModifiedPrimaryClickIsAClick) {
  using K = WindowEvent::Kind;
  using IK = input::InputEvent::Kind;
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  auto& r = rig.host->runtime();
  rig.host->window_event(rig.loop, 0, WindowEvent{K::cursor_moved, 40, 30});
  struct Case {
    const char* what;
    std::uint8_t button;
    bool control;
    bool super;
    int secondary;
    int primary;
  };
  for (const Case& c : {Case{"secondary click", 3, false, false, 1, 0}, Case{"Control+click", 1, true, false, 0, 1},
                        Case{"Super+click", 1, false, true, 0, 1}}) {
    test_access(r).pointer().pointer_inputs.clear();
    const auto button = [&](bool pressed) {
      WindowEvent event{K::mouse_button, 40, 30};
      event.button = c.button;
      event.pressed = pressed;
      event.modifiers.command = c.control;
      event.modifiers.control = c.super;
      rig.host->window_event(rig.loop, 0, event);
    };
    button(true);
    EXPECT_EQ(r.keys().modifiers.command, c.control) << c.what << ": the press carries its modifiers";
    EXPECT_EQ(r.keys().modifiers.control, c.super) << c.what;
    button(false);
    std::vector<IK> kinds;
    for (const auto& input : r.pointer().pointer_inputs) {
      kinds.push_back(input.kind);
      EXPECT_EQ(input.at.x, 40.0F) << c.what;
      EXPECT_EQ(input.at.y, 30.0F) << c.what;
    }
    EXPECT_EQ(std::ranges::count(kinds, IK::secondary_press), c.secondary) << c.what;
    EXPECT_EQ(std::ranges::count(kinds, IK::pointer_down), c.primary) << c.what;
    EXPECT_EQ(std::ranges::count(kinds, IK::pointer_up), c.primary) << c.what;
  }
}

// A file drag over the shown window follows the pointer at frame pace; dropped on a window
// hidden after a skipped frame, the files go the hidden way and draw nothing.
TEST_F(OpenedWindow, AHoveringFileDragWakesAtFramePaceAndADropOnAHiddenWindowDrawsNothing) {
  using K = WindowEvent::Kind;
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  WindowEvent hovered{K::file_hovered, 0, 0};
  hovered.text = "/tmp/one";
  rig.host->window_event(rig.loop, 0, hovered);
  rig.host->step(rig.loop);
  const auto at = rig.host->wake_deadline();
  ASSERT_TRUE(at);
  EXPECT_LE(*at, Clock::now() + std::chrono::milliseconds(16));
  rig.host->window_event(rig.loop, 0, WindowEvent{K::file_hover_cancelled, 0, 0});
  run_until_idle(rig);

  WindowEvent covered{K::occluded, 0, 0};
  covered.pressed = true;
  rig.host->window_event(rig.loop, 0, covered);
  run_until_idle(rig);
  const auto count = [&](HostCode code) { return std::ranges::count_if(rig.events, [&](const HostEvent& e) { return e.code == code; }); };
  const auto frames = count(HostCode::frame);
  const auto skipped = count(HostCode::skipped);
  WindowEvent dropped{K::file_dropped, 0, 0};
  dropped.text = "/tmp/one";
  rig.host->window_event(rig.loop, 0, dropped);
  rig.host->step(rig.loop);
  EXPECT_EQ(count(HostCode::skipped), skipped + 1) << "the hidden path ran";
  run_until_idle(rig);
  EXPECT_EQ(count(HostCode::frame), frames) << "no frame was drawn";
}

TEST_F(OpenedWindow, DroppedFilesReachTheRuntimeAsOneHoverAndOneDropAtThePointer) {
  using K = WindowEvent::Kind;
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  test_access(rig.host->runtime()).frame().actions.take();
  const WindowId id = 0;
  rig.host->window_event(rig.loop, id, WindowEvent{K::cursor_moved, 30, 20});
  for (const auto kind : {K::file_hovered, K::file_dropped}) {
    for (const char* path : {"/tmp/a", "/tmp/b", "/tmp/c"}) {
      WindowEvent file{kind, 0, 0};
      file.text = path;
      rig.host->window_event(rig.loop, id, file);
    }
  }
  auto deadline = rig.host->wake_deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LE(*deadline - Clock::now(), std::chrono::milliseconds(16)) << "a drag in progress is followed at frame pace";
  rig.host->deliver_file_drags();
  std::vector<std::pair<int, std::size_t>> steps;
  for (const auto& queued : rig.host->runtime().frame().actions.items()) {
    if (queued.action.kind() != runtime::action::Kind::file_drag) continue;
    const auto& drag = queued.action.get<runtime::action::Kind::file_drag>();
    EXPECT_EQ(drag.point, (runtime::action::Point{30, 20}));
    steps.emplace_back(drag.phase, drag.paths.size());
  }
  EXPECT_EQ(steps, (std::vector<std::pair<int, std::size_t>>{{0, 3}, {2, 3}})) << "the begin, then the drop";
}

TEST_F(OpenedWindow, ATitleSetByATransactionReachesTheWindow) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.title = "Renamed";
    return false;
  });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  const auto window = static_cast<::Window>(rig.host->native_window_number());
  const auto name = [&] {
    char* got = nullptr;
    std::string out;
    if (XFetchName(display, window, &got) != 0 && got != nullptr) out = got;
    if (got != nullptr) XFree(got);
    return out;
  };
  EXPECT_TRUE(x11test::eventually([&] { return name() == "Renamed"; })) << name();
}

TEST_F(OpenedWindow, AMoveSetsTheOuterFrameAndDropsThePlacementAndTheRuntimeHearsTheNewOrigin) {
  Rig rig;
  shown(rig);
  // Asked before there is a window: the window opens there.
  rig.handle.move_to(app::WindowPosition{60, 40});
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto window = static_cast<::Window>(rig.host->native_window_number());
  const auto at = [&] {
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::pair{x, y};
  };
  EXPECT_TRUE(x11test::eventually([&] { return at() == std::pair{60, 40}; })) << at().first << "," << at().second;
  EXPECT_EQ(rig.host->runtime().window().screen_x, 60);
  rig.handle.place(app::Placement{std::nullopt, 30, 20});
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.host->placement().has_value());
  EXPECT_TRUE(x11test::eventually([&] { return at() == std::pair{30, 20}; })) << at().first << "," << at().second;
  run_until_idle(rig);

  rig.handle.move_to(app::WindowPosition{100, 50});
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  EXPECT_FALSE(rig.host->placement().has_value()) << "an explicit position replaces the placement";
  EXPECT_EQ(rig.host->position_asked(), (app::WindowPosition{100, 50}));
  EXPECT_TRUE(x11test::eventually([&] { return at() == std::pair{100, 50}; })) << at().first << "," << at().second;
  EXPECT_EQ(rig.host->runtime().window().screen_x, 100);
  EXPECT_EQ(rig.host->runtime().window().screen_y, 50) << "the runtime's drawn-box watches follow the origin";
}

TEST_F(OpenedWindow, HidesOfTwoWindowsTakeIncreasingSerialsAndLosingFocusEndsTheInputMethod) {
  Rig first;
  Rig second;
  for (Rig* rig : {&first, &second}) {
    shown(*rig);
    rig->host->open(rig->loop);
    ASSERT_TRUE(rig->host->has_window()) << rig->launch_error().value_or("");
    EXPECT_FALSE(rig->host->hide_serial());
  }
  first.handle.hide_window();
  first.host->step(first.loop);
  second.handle.hide_window();
  second.host->step(second.loop);
  ASSERT_TRUE(first.host->hide_serial() && second.host->hide_serial());
  EXPECT_LT(*first.host->hide_serial(), *second.host->hide_serial());
  const auto serial = first.host->hide_serial();
  first.handle.hide_window();
  first.host->step(first.loop);
  EXPECT_EQ(first.host->hide_serial(), serial) << "a hidden window's hide takes no number";

  // Focus lost: the input method's end is queued, and what it still sends reaches no field.
  using K = WindowEvent::Kind;
  second.handle.show_window();
  second.host->step(second.loop);
  run_until_idle(second);
  test_access(second.host->runtime()).frame().actions.take();
  second.host->window_event(second.loop, 0, WindowEvent{K::unfocused, 0, 0});
  WindowEvent late{K::input_method, 0, 0};
  late.text = "late";
  late.committed = true;
  second.host->window_event(second.loop, 0, late);
  std::vector<edit::ime::Ime::Kind> kinds;
  for (const auto& queued : second.host->runtime().frame().actions.items()) {
    if (queued.action.kind() == runtime::action::Kind::ime) kinds.push_back(queued.action.get<runtime::action::Kind::ime>().event->kind);
  }
  EXPECT_EQ(kinds, std::vector<edit::ime::Ime::Kind>{edit::ime::Ime::Kind::Disabled});
}

TEST_F(OpenedWindow, AMinimisedOrZeroSizedWindowIsUnseenUntilRestored) {
  using K = WindowEvent::Kind;
  for (const auto& unseen : {WindowEvent{K::minimized, 0, 0}, WindowEvent{K::resized, 0, 0}}) {
    Rig rig;
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    run_until_idle(rig);
    ASSERT_TRUE(rig.host->runtime().window().visible);
    rig.host->window_event(rig.loop, 0, unseen);
    EXPECT_FALSE(rig.host->runtime().window().visible);
    EXPECT_FALSE(rig.host->display_link_running());
    rig.host->window_event(rig.loop, 0, WindowEvent{K::restored, 0, 0});
    EXPECT_TRUE(rig.host->runtime().window().visible);
    EXPECT_TRUE(rig.host->runtime().frame().needs_relayout);
  }
}

// The host may hear the minimise while the window library's own flag already says otherwise
// (here no window manager ever minimises the window): a focus brings the window back to the
// runtime either way, with one frame.
TEST_F(OpenedWindow, AFocusOnAWindowHeardMinimisedMakesItSeenAgainWithOneFrame) {
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::minimized, 0, 0});
  ASSERT_FALSE(rig.host->runtime().window().visible);
  const auto presented = rig.host->meter().counts().presented;
  rig.handle.focus_window();
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.host->runtime().window().visible);
  EXPECT_TRUE(rig.handle.main_window_visible());
  run_until_idle(rig);
  EXPECT_EQ(rig.host->meter().counts().presented, presented + 1) << "one redraw";
}

// The observer's serial counts the events it was given; without an observer nothing is given and
// the serial stays where it started.
TEST_F(OpenedWindow, TheObserversSerialCountsItsEventsAndWithoutOneStaysAtZero) {
  for (const bool observed : {true, false}) {
    SCOPED_TRACE(observed ? "observed" : "no observer");
    Rig rig;
    rig.observed = observed;
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    run_until_idle(rig);
    rig.handle.hide_window();
    rig.host->step(rig.loop);
    rig.host->redraw();
    rig.host->step(rig.loop);  // a hidden window's frame is skipped
    EXPECT_EQ(rig.host->observer_serial(), rig.events.size());
    if (observed) {
      EXPECT_GE(rig.events.size(), 2u) << "at least the idle and the skipped frame";
    }
  }
}

// A font family choice lays every text out again in the new families: the memos go, the whole
// layout is dirty, and one frame shows it. The choice lasts for the thread; it keeps the primary
// family, so that later windows of this process draw their ordinary text as before.
TEST_F(OpenedWindow, AFontFamilyChoiceLaysEveryTextOutAgainInOneFrame) {
  Rig rig;
  rig.described.view = two_texts;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  auto& r = rig.host->runtime();
  ASSERT_TRUE(r.layout().text);
  ASSERT_EQ(r.layout().text->families().secondary, "Inter");
  const auto clears = r.commit().memo.clears();
  const auto presented = rig.host->meter().counts().presented;
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.font_choice = el::tx::FontChoice{{"Inter"}, {"DejaVu Sans Mono"}};
    return false;
  });
  rig.host->restore(rig.loop);  // the pump alone, without a frame
  EXPECT_EQ(r.layout().text->families().secondary, "DejaVu Sans Mono");
  EXPECT_EQ(r.commit().memo.clears(), clears + 1);
  EXPECT_TRUE(r.frame().needs_relayout);
  EXPECT_TRUE(r.frame().needs_rebuild);
  rig.host->step(rig.loop);
  run_until_idle(rig);
  EXPECT_EQ(rig.host->meter().counts().presented, presented + 1) << "one redraw";
  EXPECT_FALSE(r.frame().needs_relayout);
}

// The pump serves the window's platform work first, in every run: a pop-up menu's answer that
// arrived before a second launch reaches its handler in the reopen's own pump, before the reopen
// handler, and a close that handler asks for is served by the same pump.
TEST_F(OpenedWindow, APopupMenusAnswerReachesItsHandlerInTheReopensPumpWithTheCloseItAsks) {
  Rig rig;
  rig.described.on_reopen = reopened;
  std::shared_ptr<popup_menu::Session> session;
  popup_menu::Wake wake;
  rig.popup_show = [&](std::optional<std::uint64_t> window, const popup_menu::Show&,
                       const std::shared_ptr<popup_menu::Session>& shown_session, const popup_menu::Wake& shown_wake) {
    if (!window) return false;
    session = shown_session;
    wake = shown_wake;
    return true;
  };
  rig.close_hides = true;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.popup_menus.push_back(popup_menu::Request{
        popup_menu::PopupMenu{}.item(popup_menu::Item{"one", "One"}), popup_menu::PopupAnchor::point(10, 10),
        popup_menu::MenuAnswer([](states::States& s, std::optional<std::string> id, el::tx::Tx& answer_tx) {
          s.get<Notes>().lines.push_back("picked " + id.value_or("none"));
          answer_tx.close_window();
        })});
    return true;
  });
  run_until_idle(rig);
  ASSERT_TRUE(session) << "the frame showed the menu";
  session->answer(std::string("one"), wake);
  ASSERT_TRUE(rig.host->shown());
  EXPECT_TRUE(rig.host->offer_reopen(rig.loop, true));
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines,
            (std::vector<std::string>{"initial", "picked one", "reopen shown"}));
  EXPECT_FALSE(rig.host->shown()) << "the menu handler's close hid the window in the same pump";
  EXPECT_EQ(rig.host->close_rounds(), 1u);
}

// A handler's minimise goes to the window manager as the iconify request on the root window.
// The window library's one display connection carries every window's requests in order: once the
// last window's request arrives, the requests the others did not make would have come before it.
TEST_F(OpenedWindow, AMinimiseAskedByAHandlerMinimisesOnlyAShownWindowWithATitleBar) {
  Display* watcher = XOpenDisplay(server->display().c_str());
  ASSERT_NE(watcher, nullptr);
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  const Atom change_state = XInternAtom(watcher, "WM_CHANGE_STATE", False);
  XSync(watcher, False);
  std::map<std::uint64_t, int> iconified;
  const auto read_requests = [&] {
    while (XPending(watcher) > 0) {
      XEvent event;
      XNextEvent(watcher, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change_state) ++iconified[event.xclient.window];
    }
  };
  const auto minimise = [](states::States&, el::tx::Tx& tx) {
    tx.minimize_window();
    return false;
  };
  const auto open = [](Rig& rig) {
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  };
  Rig borderless;
  borderless.options.borderless = true;
  open(borderless);
  borderless.handle.update(minimise);
  borderless.host->step(borderless.loop);

  // Asked while hidden: dropped, and the next show does not minimise.
  Rig hidden;
  open(hidden);
  hidden.handle.hide_window();
  hidden.host->step(hidden.loop);
  hidden.handle.update(minimise);
  hidden.host->step(hidden.loop);
  hidden.handle.show_window();
  hidden.host->step(hidden.loop);
  EXPECT_TRUE(hidden.host->shown());

  // A close beside it: the close comes first and takes the minimise with it.
  Rig closing;
  closing.close_hides = true;
  open(closing);
  closing.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.minimize_window();
    tx.close_window();
    return false;
  });
  closing.host->step(closing.loop);
  EXPECT_FALSE(closing.host->shown());
  closing.handle.show_window();
  closing.host->step(closing.loop);

  Rig plain;
  open(plain);
  plain.handle.update(minimise);
  plain.host->step(plain.loop);
  const auto last = plain.host->native_window_number();
  EXPECT_TRUE(x11test::eventually([&] {
    read_requests();
    return iconified[last] > 0;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(iconified[last], 1);
  for (Rig* rig : {&borderless, &hidden, &closing}) EXPECT_EQ(iconified[rig->host->native_window_number()], 0);
  for (Rig* rig : {&borderless, &hidden, &closing, &plain}) EXPECT_FALSE(rig->host->runtime().requests().pending_minimize);
  XCloseDisplay(watcher);
}

// With content fit the content locks the window's height; a resize that the host asked for
// itself, or one within half a point of the locked height, keeps the lock, and any other resize
// releases it.
// A content-fit window follows its content: a commit whose content is shorter moves the window's
// height there with the runtime's spring, down to the window's minimum.
TEST_F(OpenedWindow, WithContentFitTheWindowFollowsItsContentsHeightDownToItsMinimum) {
  Rig rig;
  content_block = 300;
  rig.described.view = content_column;
  rig.options.content_fit = true;
  rig.options.min_size = windows::PointSize{100, 120};
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto inner_height = [&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, static_cast<::Window>(rig.host->native_window_number()), &attributes);
    return attributes.height;
  };
  auto& r = rig.host->runtime();
  const float opened = r.window().height;
  EXPECT_GT(opened, 305.0F);
  EXPECT_EQ(inner_height(), static_cast<int>(opened)) << "the window opened at its content's height";
  struct Step {
    float block;
    float height;  // -1: the block and its text line
  };
  for (const Step step : {Step{200, -1}, Step{20, 120}}) {
    SCOPED_TRACE(step.block);
    rig.handle.update([block = step.block](states::States&, el::tx::Tx&) {
      content_block = block;
      return true;
    });
    rig.host->step(rig.loop);
    run_until_idle(rig);
    const float expected = step.height < 0 ? opened - 300 + step.block : step.height;
    EXPECT_TRUE(x11test::eventually([&] { return inner_height() == static_cast<int>(expected); },
                                    std::chrono::seconds(30)))
        << inner_height();
    EXPECT_EQ(r.window().height, expected);
    EXPECT_FALSE(rig.host->animating());
  }
}

// A hidden window draws no frame to animate towards a content size: the pump's serving of the
// window requests gives it the size at once.
TEST_F(OpenedWindow, AHiddenWindowTakesAContentSizeAtOnceInThePump) {
  Rig rig;
  rig.options.min_size = windows::PointSize{100, 100};
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  rig.handle.hide_window();
  rig.host->step(rig.loop);
  ASSERT_FALSE(rig.host->shown());
  rig.host->request_content_size(ContentSizeRequest{app::SizePoints{200, 260}, false, frame::Spring::smooth(0.3F, 0.0F)});
  rig.handle.update([](states::States&, el::tx::Tx&) { return false; });
  rig.host->restore(rig.loop);
  EXPECT_FALSE(rig.host->animating());
  const auto window = static_cast<::Window>(rig.host->native_window_number());
  EXPECT_TRUE(x11test::eventually([&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return attributes.height == 260;
  }, std::chrono::seconds(30)));
}

TEST_F(OpenedWindow, WithContentFitOnlyAResizeOfItsOwnOrWithinHalfAPointKeepsTheLockedHeight) {
  struct Row {
    const char* name;
    bool content_fit;
    float locked;
    std::optional<float> asked;  // the height the host gave the window before the resize
    int height;                  // the resize's, in pixels at scale 1
    bool kept;
  };
  const Row rows[] = {
      {"within half a point of the locked height", true, 180.3F, std::nullopt, 180, true},
      {"the size the host gave the window", true, 176.0F, 180.0F, 180, true},
      {"the user's resize", true, 180.3F, std::nullopt, 240, false},
      {"a resize away from the size the host gave", true, 180.0F, 180.0F, 240, false},
      {"without content fit nothing is released", false, 180.0F, std::nullopt, 240, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.options.content_fit = row.content_fit;
    rig.options.min_size = windows::PointSize{100, 100};
    shown(rig);
    rig.host->open(rig.loop);
    ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
    run_until_idle(rig);
    if (row.asked) {
      rig.host->request_content_size(ContentSizeRequest{app::SizePoints{200, *row.asked}, false, std::nullopt});
      rig.host->fit_window(false, 0);
    }
    auto& r = rig.host->runtime();
    r.lock_height(row.locked);
    rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::resized, 200, row.height});
    // A released height is measured again from the content by the resize's frame.
    if (row.kept) {
      EXPECT_EQ(r.window().locked_height, std::optional(row.locked));
    } else {
      EXPECT_NE(r.window().locked_height, std::optional(row.locked));
    }
  }
}

TEST_F(WindowInput, ACoveredWindowIsUnseenAndUnpacedUntilUncoveredWhenItDrawsAgain) {
  Rig rig;
  open(rig);
  // Reads the window's events and steps the host, as the loop's turns do, until `done`.
  const auto turns_until = [&](auto done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      while (events->poll()) {
      }
      rig.host->step(rig.loop);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto wake = live::Wake::new_([] {});
  wake->visible(true);
  test_access(rig.host->runtime()).live().live_wake = wake;
  // Another client's window over the whole screen.
  const ::Window root = DefaultRootWindow(display);
  const ::Window cover = XCreateSimpleWindow(display, root, 0, 0, 4000, 4000, 0, 0, 0);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, cover, CWOverrideRedirect, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  EXPECT_TRUE(turns_until([&] { return !rig.host->runtime().window().visible; })) << "covered: unseen by the runtime";
  EXPECT_FALSE(wake->is_visible()) << "and its live values wake nothing";
  EXPECT_FALSE(rig.host->display_link_running());
  EXPECT_TRUE(rig.host->idle());
  const auto presented = rig.host->meter().counts().presented;
  rig.host->redraw();
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->meter().counts().presented, presented) << "a covered window draws nothing";

  XUnmapWindow(display, cover);
  XDestroyWindow(display, cover);
  XSync(display, False);
  EXPECT_TRUE(turns_until([&] { return rig.host->runtime().window().visible && rig.host->meter().counts().presented > presented; }))
      << "uncovered, it draws again";
  EXPECT_TRUE(wake->is_visible());
}

// A box whose fill follows a live value, over the whole window.
live::Live<el::Color>& iconified_fill() {
  static live::Live<el::Color> fill = live::Live<el::Color>::new_({0, 0, 1, 1});
  return fill;
}

el::El live_box(app::SceneState&) {
  return el::group().size(200, 150).bg({0, 0, 1, 1}).bind_live(
      live::Bound{std::nullopt, iconified_fill().source(), std::nullopt, std::nullopt, live::Target::Fill});
}

// Iconified by the window manager, the window is not woken by a value published meanwhile;
// deiconified, that value wakes it once and is drawn.
TEST_F(WindowInput, AnIconifiedWindowIsNotWokenByALiveValueAndDrawsItOnceRestored) {
  if (!x11test::have("openbox")) GTEST_SKIP() << "openbox is not installed";
  Rig rig;
  rig.described.view = live_box;
  open(rig);
  // Hands the host the window's events and the wakes posted to its loop, as the loop does, and
  // counts the window wakes, until `done`.
  int wakes = 0;
  const auto turns_until = [&](auto done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (auto event = events->poll()) {
        auto* record = std::get_if<WindowEventRecord>(&*event);
        if (record != nullptr && rig.host->owns_window(record->id)) rig.host->window_event(rig.loop, record->id, record->event);
      }
      rig.host->step(rig.loop);
      // After the step, which may itself show the window and so call its wake.
      for (const auto& wake : rig.sink->take()) {
        wakes += wake.kind == WakeEvent::Kind::window ? 1 : 0;
        rig.host->deliver(wake);
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  support::Child openbox(wm);
  ASSERT_TRUE(turns_until([&] { return managed(window); })) << "openbox manages the window";

  x11test::run({"xdotool", "windowminimize", std::to_string(window)});
  ASSERT_TRUE(turns_until([&] { return !rig.host->runtime().live().live_wake->is_visible(); })) << "iconified: unseen";
  wakes = 0;
  const auto presented = rig.host->meter().counts().presented;
  iconified_fill().set({1, 0, 0, 1});
  turns_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(wakes, 0) << "an iconified window was woken for a live value";
  EXPECT_EQ(rig.host->meter().counts().presented, presented);

  x11test::run({"xdotool", "windowactivate", std::to_string(window)});
  EXPECT_TRUE(turns_until([&] { return viewable(window) && pixel(window, 100, 75) == 0xFF0000; }))
      << "restored, it draws the value: " << std::hex << pixel(window, 100, 75);
  EXPECT_TRUE(rig.host->runtime().live().live_wake->is_visible());
  EXPECT_EQ(wakes, 1) << "the pending value wakes it once";

  // The window library's hidden and shown, as another client's unmap and map bring them.
  rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::hidden, 0, 0});
  EXPECT_FALSE(rig.host->runtime().live().live_wake->is_visible()) << "hidden: its live values wake nothing";
  EXPECT_FALSE(rig.host->display_link_running());
  rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::shown, 0, 0});
  EXPECT_TRUE(rig.host->runtime().live().live_wake->is_visible()) << "shown again";
}

// A slider that notes every drag step it hears, and Escape over a window with nothing dragged.
el::El slider(app::SceneState&) {
  return el::group().size(300, 150).bg({1, 1, 1, 1}).child(
      el::group().key("slider").absolute(20, 20).size(200, 40).bg({0.5F, 0.5F, 0.5F, 1}).on_drag(
          el::handler_kinds::handler<void(states::States&, el::Drag&, el::tx::Tx&)>(
              [](states::States& s, el::Drag& d, el::tx::Tx&) {
                s.get<Notes>().lines.push_back("drag " + std::to_string(d.phase) + " " + std::to_string(int(d.dx)));
              })));
}

TEST_F(WindowInput, APressedMoveDragsTheSliderToItsReleaseAndEscapeWithoutADragIsOneKey) {
  using AK = runtime::action::Kind;
  Rig rig;
  rig.described.view = slider;
  open(rig);
  if (HasFatalFailure()) return;
  auto& runtime = rig.host->runtime();
  runtime.set_event_logging(true);
  const std::string id = std::to_string(window);
  x11test::run({"xdotool", "mousemove", "--window", id, "40", "30", "mousedown", "1"});
  ASSERT_TRUE(feed(rig, [&] { return runtime.frame().actions.has(AK::drag); }));
  x11test::run({"xdotool", "mousemove", "--window", id, "100", "30", "mouseup", "1"});
  const auto ended = [&] {
    for (const auto& q : runtime.frame().actions.items()) {
      if (q.action.kind() == AK::drag && q.action.get<AK::drag>().phase == 2) return true;
    }
    return false;
  };
  ASSERT_TRUE(feed(rig, ended));
  run_until_idle(rig);
  std::vector<std::string> lines;
  for (const std::string& l : runtime.states().get<Notes>().lines) {
    if (l.starts_with("drag ")) lines.push_back(l);
  }
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines.front(), "drag 0 0");
  EXPECT_EQ(lines.back(), "drag 2 60") << "the release sixty points to the right";
  EXPECT_TRUE(std::ranges::all_of(lines.begin() + 1, lines.end() - 1, [](const std::string& l) { return l.starts_with("drag 1 "); }));
  EXPECT_NE(std::ranges::find(runtime.tooling().event_log, "drag Down slider"), runtime.tooling().event_log.end());
  EXPECT_NE(std::ranges::find(runtime.tooling().event_log, "drag Up slider"), runtime.tooling().event_log.end());

  test_access(runtime).frame().actions.take();
  x11test::run({"xdotool", "key", "Escape"});
  ASSERT_TRUE(feed(rig, [&] { return !pressed_keys(rig).empty(); }));
  feed(rig, [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(pressed_keys(rig).size(), 1U);
  EXPECT_FALSE(runtime.frame().actions.has(AK::drag)) << "nothing was dragged";
}

TEST_F(WindowInput, AKeyReleaseInAFieldIsLoggedByNameAndInAPasswordFieldRedacted) {
  Rig rig;
  open(rig);
  if (HasFatalFailure()) return;
  auto& r = rig.host->runtime();
  r.set_view([](app::SceneState&) {
    const auto takes = el::handler_kinds::handler<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)>(
        [](states::States&, const edit::keys::KeyEvent&, el::tx::Tx&) { return true; });
    // A press handler puts the fields in the hit list, as the text field's own handlers will.
    const auto pressed = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
    edit::TextEdit secret("");
    secret.set_secure(true);
    el::El password =
        el::text_input(secret, el::text_spec::TextFont{}).key("secret").absolute(10, 60).size(150, 30).focusable().on_press(pressed);
    password.input->secure = true;
    return el::group()
        .size(300, 150)
        .bg({1, 1, 1, 1})
        .child(el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("plain").absolute(10, 10).size(150, 30).focusable().on_press(pressed).on_key_up(takes))
        .child(std::move(password).on_key_up(takes));
  });
  rig.handle.update([](states::States&, el::tx::Tx&) { return true; });
  rig.host->deliver(WakeEvent{WakeEvent::Kind::app, 3, 0});
  // The feed passes input alone; the focus report is the window layer's.
  rig.host->window_event(rig.loop, 0, WindowEvent{WindowEvent::Kind::focused, 0, 0});
  run_until_idle(rig);
  r.set_event_logging(true);
  const std::string id = std::to_string(window);
  const auto key_ups = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : r.tooling().event_log) {
      if (line.starts_with("key-up")) lines.push_back(line);
    }
    return lines;
  };
  struct Case {
    const char* x;
    const char* y;
    const char* focused;
    const char* line;
  };
  const Case cases[] = {{"50", "25", "plain", "key-up Text(\"a\")"}, {"50", "75", "secret", "key-up [redacted]"}};
  for (const Case& c : cases) {
    test_access(r).tooling().event_log.clear();
    x11test::run({"xdotool", "mousemove", "--window", id, c.x, c.y, "click", "1"});
    ASSERT_TRUE(feed(rig, [&] { return r.frame().actions.has(runtime::action::Kind::text_input_press); })) << c.focused;
    run_until_idle(rig);
    ASSERT_EQ(r.focus().focused_path, c.focused);
    x11test::run({"xdotool", "key", "a"});
    const auto released = [&] {
      run_until_idle(rig);
      return !key_ups().empty();
    };
    ASSERT_TRUE(feed(rig, released)) << c.focused;
    feed(rig, [] { return false; }, std::chrono::milliseconds(300));
    run_until_idle(rig);
    EXPECT_EQ(key_ups(), (std::vector<std::string>{c.line})) << c.focused;
    if (std::string_view(c.focused) == "secret") {
      for (const std::string& line : r.tooling().event_log) EXPECT_EQ(line.find("\"a\""), std::string::npos) << line;
    }
  }
}

// --- Under a window manager (openbox), on a server of the suite's own.

class ManagedWindow : public OpenedWindow {};

TEST_F(ManagedWindow, ShowAndFocusInOneTurnBringBackAMinimisedWindowAndFocusIt) {
  if (!x11test::have("openbox")) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(x11test::have("xdotool")) << "scripts/setup installs xdotool";
  Rig rig;
  shown(rig);
  rig.host->open(rig.loop);
  ASSERT_TRUE(rig.host->has_window()) << rig.launch_error().value_or("");
  run_until_idle(rig);
  const auto window = rig.host->native_window_number();
  // Mapped before the window manager starts, which takes it over as it starts.
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  support::Child openbox(wm);
  // The window library learns the window manager's answers from the events it reads.
  const auto pumped_until = [&](auto done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(pumped_until([&] { return managed(window); })) << "openbox manages the window";
  x11test::run({"xdotool", "windowminimize", std::to_string(window)});
  ASSERT_TRUE(pumped_until([&] { return rig.host->reopen_state().minimized; }));

  const auto presented = rig.host->meter().counts().presented;
  rig.handle.show_window();
  rig.handle.focus_window();
  rig.host->step(rig.loop);
  EXPECT_TRUE(pumped_until([&] { return rig.host->reopen_state().on_screen && viewable(window); }))
      << "shown and back from the minimised state";
  EXPECT_TRUE(pumped_until([&] {
    run_until_idle(rig);
    return rig.host->meter().counts().presented > presented;
  })) << "and drawn again";
  EXPECT_TRUE(pumped_until([&] {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == static_cast<::Window>(window);
  })) << "and focused";
  EXPECT_TRUE(rig.handle.main_window_visible());
}

}  // namespace
}  // namespace kivra::window::host

#include "kivra/testing/no_xlib_macros.hpp"
