#include "kivra_ui/capture_capsule/picker.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"

namespace {

using namespace ::tavrin::kivra_ui::capture_capsule::picker;
using kivra::el::tx::Tx;

// Two overlapping windows, front first, as the window list gives them.
const std::vector<WindowEntry> kTwoWindows{{"Front — one", 100, 100, 400, 300, 11}, {"Back — two", 300, 200, 600, 400, 22}};

Session session_of(PickerMode mode, double px, double py) {
  Session s;
  s.mode = mode;
  s.pointer_known = true;
  s.pointer_x = px;
  s.pointer_y = py;
  return s;
}

// Seven points a character, so that widths are known.
float fixed_width(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return 7.0F * static_cast<float>(chars);
}

// A desk with one 1440 × 900 display, a pointer the test moves and a window list handed out
// by the test.
struct Desk {
  std::pair<double, double> pointer{720, 450};
  std::vector<marvex_capture::model::TargetInfo> windows;
  std::vector<std::function<void()>> bodies;  // spawned, not run
  bool spawn_fails = false;
  std::vector<std::pair<std::uint64_t, std::vector<WindowEntry>>> posted;
  std::vector<marvex_capture::screens::Screen> screens = {screen_at(0, 1440, 900)};

  static marvex_capture::screens::Screen screen_at(double x, double width, double height) {
    marvex_capture::screens::Screen screen;
    screen.frame = {x, 0, width, height};
    screen.scale = 1;
    return screen;
  }

  std::shared_ptr<const PickerDesk> desk() {
    PickerDesk d;
    d.pointer = [this] { return std::optional(pointer); };
    d.displays = [this] { return screens; };
    d.windows = [this] { return windows; };
    d.spawn = [this](std::string name, std::function<void()> body) -> base::Result<std::jthread> {
      EXPECT_EQ(name, "capture-picker-windows");
      if (spawn_fails) return std::unexpected(base::Report("no threads left"));
      bodies.push_back(std::move(body));
      return std::jthread([] {});
    };
    d.measure = fixed_width;
    d.post = [this](std::uint64_t generation, std::vector<WindowEntry> entries) {
      posted.emplace_back(generation, std::move(entries));
    };
    return std::make_shared<const PickerDesk>(std::move(d));
  }
};

TEST(CapturePicker, TargetsFollowTheModeTheDragAndTheWindowList) {
  // Area: nothing below 36 points a side; the smaller corner's global origin.
  Session area = session_of(PickerMode::Area, 135, 200);
  area.origin_x = 1440;
  area.dragging = true;
  area.start_x = 100;
  area.start_y = 100;
  EXPECT_EQ(resolve_target(area).kind, -1) << "35 × 100";
  area.pointer_x = 64;
  area.pointer_y = 64;
  EXPECT_EQ(resolve_target(area), (PickTarget{3, 0, 1440 + 64, 64, 36, 36}));
  area.dragging = false;
  EXPECT_EQ(resolve_target(area).kind, -1);

  // Window: the first listed window holding the pointer, edges included; outside all, the point.
  Session window = session_of(PickerMode::Window, 350, 250);
  EXPECT_EQ(resolve_target(window).kind, -1) << "no list yet";
  window.windows = kTwoWindows;
  EXPECT_EQ(resolve_target(window), (PickTarget{2, 11, 350, 250, 0, 0})) << "the overlap picks the front window";
  window.pointer_x = 500;
  window.pointer_y = 400;
  EXPECT_EQ(resolve_target(window).window, 11U) << "the corner is inside";
  window.pointer_x = 900;
  window.pointer_y = 600;
  EXPECT_EQ(resolve_target(window).window, 22U);
  window.pointer_x = 1200;
  window.pointer_y = 800;
  EXPECT_EQ(resolve_target(window), (PickTarget{1, 0, 1200, 800, 0, 0}));

  // Screen: the point, or the display's origin while the pointer is unknown.
  Session screen = session_of(PickerMode::Screen, 10, 20);
  EXPECT_EQ(resolve_target(screen), (PickTarget{1, 0, 10, 20, 0, 0}));
  screen.pointer_known = false;
  screen.origin_y = 900;
  EXPECT_EQ(resolve_target(screen), (PickTarget{1, 0, 0, 900, 0, 0}));
}

TEST(CapturePicker, TheWindowListIsLabelledByAppAndTitleAndSkipsWindowsWithoutANumber) {
  using marvex_capture::model::TargetInfo;
  TargetInfo both, same, app_only, none, unnumbered;
  both.app = "Editor";
  both.window_title = "notes.txt";
  both.window_id = 1;
  same.app = "Files";
  same.window_title = "Files";
  same.window_id = 2;
  app_only.app = "Player";
  app_only.window_id = 3;
  none.window_id = 4;
  none.frame.width = 300.4;
  none.frame.height = 199.6;
  unnumbered.app = "Ghost";
  const auto entries = window_entries({both, same, app_only, none, unnumbered});
  ASSERT_EQ(entries.size(), 4U);
  EXPECT_EQ(entries[0].label, "Editor — notes.txt");
  EXPECT_EQ(entries[1].label, "Files");
  EXPECT_EQ(entries[2].label, "Player");
  EXPECT_EQ(entries[3].label, "300 × 200");
}

TEST(CapturePicker, TheBadgeLabelsTheTargetAndKeepsEightPointsFromEveryEdge) {
  const auto badge = [](const Session& s) { return badge_for(s, 720, 450, "Full screen · Click to record", fixed_width); };
  // The hint is centred on the whole display.
  const Badge screen = badge(session_of(PickerMode::Screen, 2, 2));
  EXPECT_EQ(screen.kind, 3);
  EXPECT_EQ(screen.label, "Full screen · Click to record");
  EXPECT_FLOAT_EQ(screen.w, 29 * 7 + 16);
  EXPECT_FLOAT_EQ(screen.x, (1440 - screen.w) / 2);
  EXPECT_FLOAT_EQ(screen.y, (900 - 22) / 2.0F);

  // An area's size, beside the pointer on the side away from the edges.
  Session area = session_of(PickerMode::Area, 300, 220);
  area.dragging = true;
  area.start_x = 100;
  area.start_y = 100;
  const Badge sized = badge(area);
  EXPECT_EQ(sized.label, "200 × 120");
  EXPECT_EQ(sized.key, "size");
  EXPECT_EQ(sized.target, (Rect{100, 100, 200, 120}));
  EXPECT_FLOAT_EQ(sized.x, 300 - 14 - sized.w) << "the pointer is in the right half";
  EXPECT_FLOAT_EQ(sized.y, 220 + 14);

  // A window's name; in the display's corners the badge stays 8 points in.
  Session window = session_of(PickerMode::Window, 2, 2);
  window.windows = std::vector<WindowEntry>{{"Corner — top left", 0, 0, 200, 200, 5},
                                            {"Corner — bottom right", 1240, 700, 200, 200, 6}};
  const Badge top_left = badge(window);
  EXPECT_EQ(top_left.kind, 1);
  EXPECT_EQ(top_left.label, "Corner — top left");
  EXPECT_FLOAT_EQ(top_left.x, 16) << "right of the pointer";
  EXPECT_FLOAT_EQ(top_left.y, 16) << "below it, since above leaves the display";
  window.pointer_x = 1438;
  window.pointer_y = 898;
  const Badge bottom_right = badge(window);
  EXPECT_EQ(bottom_right.target, (Rect{1240, 700, 200, 200}));
  EXPECT_FLOAT_EQ(bottom_right.x, 1438 - 14 - bottom_right.w);
  EXPECT_FLOAT_EQ(bottom_right.y, 898 - 14 - 22);
  for (const Badge& b : {screen, sized, top_left, bottom_right}) {
    EXPECT_GE(b.x, 8);
    EXPECT_GE(b.y, 8);
    EXPECT_LE(b.x + b.w, 1440 - 8);
    EXPECT_LE(b.y + b.h, 900 - 8);
  }

  // A long name is cut to min(width − 34, 480) points with "…".
  Session narrow = session_of(PickerMode::Window, 50, 50);
  narrow.width = 300;
  narrow.windows = std::vector<WindowEntry>{{std::string(80, 'w'), 0, 0, 300, 300, 7}};
  const Badge cut = badge(narrow);
  EXPECT_EQ(cut.label->substr(cut.label->size() - 3), "…");
  EXPECT_LE(fixed_width(*cut.label), 300 - 34);
  EXPECT_GT(fixed_width(*cut.label), 300 - 34 - 7);

  // No drag yet, or no list yet: no label, the target at the last pointer.
  const Badge idle = badge(session_of(PickerMode::Area, 50, 50));
  EXPECT_EQ(idle.kind, 0);
  EXPECT_FALSE(idle.label);
  EXPECT_EQ(idle.target, (Rect{720, 450, 0, 0}));
}

// A picker over the scripted desk, stepped by the test.
struct Picker {
  Desk desk;
  PickerScene scene = new_scene(desk.desk());
  std::vector<PickTarget> picks;
  double now = 0;

  Picker() {
    scene.on_pick = [this](const PickTarget& t) { picks.push_back(t); };
  }
  bool step(double dt = 0.016) {
    now += dt;
    Tx tx;
    return ::tavrin::kivra_ui::capture_capsule::picker::step(scene, tx, now);
  }
  void open(std::uint8_t mode) {
    scene.request = mode;
    step();
    step();
  }
  void drag(std::uint8_t phase, float x, float y) {
    kivra::el::Drag d;
    d.phase = phase;
    d.x = x;
    d.y = y;
    Tx tx;
    ::tavrin::kivra_ui::capture_capsule::picker::drag(scene, d, tx);
  }
  void move(float x, float y) {
    Tx tx;
    pointer_moved(scene, x, y, tx);
  }
  PickTarget candidate() {
    std::lock_guard lock(scene.pending->mutex);
    return scene.pending->candidate;
  }
};

TEST(CapturePicker, AnAreaDragCommitsOnlyFromThirtySixPointsASideAndThenCloses) {
  Picker p;
  p.open(0);
  ASSERT_TRUE(p.scene.session);
  EXPECT_TRUE(p.scene.shown);
  EXPECT_FALSE(p.scene.hiding);
  // Before a drag the candidate is the point under the pointer.
  p.move(720, 450);
  EXPECT_EQ(p.candidate(), (PickTarget{1, 0, 720, 450, 0, 0}));

  p.drag(kivra::el::Drag::Down, 100, 100);
  p.drag(kivra::el::Drag::Move, 135, 140);
  EXPECT_EQ(p.scene.badge.label, "35 × 40");
  p.drag(kivra::el::Drag::Up, 135, 140);
  EXPECT_TRUE(p.picks.empty());
  EXPECT_FALSE(p.scene.session->dragging) << "a small area only resets the drag";
  EXPECT_FALSE(p.scene.closing);

  p.drag(kivra::el::Drag::Down, 100, 100);
  p.drag(kivra::el::Drag::Move, 136, 136);
  EXPECT_EQ(p.candidate(), (PickTarget{3, 0, 100, 100, 36, 36}));
  EXPECT_EQ(p.scene.badge.key, "size") << "the size changes in place";
  p.drag(kivra::el::Drag::Up, 136, 136);
  ASSERT_EQ(p.picks.size(), 1U);
  EXPECT_EQ(p.picks[0], (PickTarget{3, 0, 100, 100, 36, 36}));
  EXPECT_TRUE(p.scene.closing);
  EXPECT_EQ(p.candidate().kind, -1);

  // A cancelled drag never commits; nor does input while closing.
  p.drag(kivra::el::Drag::Down, 10, 10);
  EXPECT_FALSE(p.scene.session->dragging);

  // Two frames after the pick the view fades; the caller withdraws the request and the panel
  // goes 0.35 s later with the session.
  p.step();
  p.step();
  EXPECT_FALSE(p.scene.shown);
  p.scene.request = kNoRequest;
  p.step();
  EXPECT_FALSE(p.scene.session);
  EXPECT_TRUE(p.scene.panel_visible) << "still fading out";
  p.step(0.4);
  EXPECT_FALSE(p.scene.panel_visible);
}

TEST(CapturePicker, ACancelledDragCommitsNothing) {
  Picker p;
  p.open(0);
  p.drag(kivra::el::Drag::Down, 100, 100);
  kivra::el::Drag d;
  d.phase = kivra::el::Drag::Up;
  d.x = 400;
  d.y = 400;
  d.flag = 1;
  Tx tx;
  drag(p.scene, d, tx);
  EXPECT_TRUE(p.picks.empty());
  EXPECT_FALSE(p.scene.session->dragging);
}

TEST(CapturePicker, WindowModePicksTheFrontWindowFromTheCurrentListAndReopensWhenThePickIsNotTaken) {
  Picker p;
  p.open(1);
  ASSERT_EQ(p.desk.bodies.size(), 1U);
  // The list has not come: no label, and a press picks nothing.
  EXPECT_EQ(p.scene.badge.kind, 0);
  p.drag(kivra::el::Drag::Down, 350, 250);
  EXPECT_TRUE(p.picks.empty());

  // Window → Area → Window: the first list comes under an older generation and is dropped.
  p.open(0);
  p.open(1);
  ASSERT_EQ(p.desk.bodies.size(), 2U);
  p.desk.windows = {};
  for (auto& body : p.desk.bodies) body();
  ASSERT_EQ(p.desk.posted.size(), 2U);
  EXPECT_FALSE(take_windows(p.scene, p.desk.posted[0].first, kTwoWindows));
  EXPECT_FALSE(p.scene.session->windows);
  EXPECT_TRUE(take_windows(p.scene, p.desk.posted[1].first, kTwoWindows));

  p.move(350, 250);
  EXPECT_EQ(p.scene.badge.label, "Front — one");
  EXPECT_EQ(p.scene.badge.target, (Rect{100, 100, 400, 300}));
  EXPECT_TRUE(p.scene.badge.window_mode);
  p.drag(kivra::el::Drag::Down, 350, 250);
  ASSERT_EQ(p.picks.size(), 1U);
  EXPECT_EQ(p.picks[0], (PickTarget{2, 11, 350, 250, 0, 0}));

  // Nobody withdrew the request: 2 s later the picker shows again.
  p.step();
  p.step();
  EXPECT_FALSE(p.scene.shown);
  p.step(2.0);
  EXPECT_FALSE(p.scene.closing);
  EXPECT_TRUE(p.scene.shown);
}

TEST(CapturePicker, AWindowListThatCannotStartIsLoggedAndWindowModePicksNothing) {
  Picker p;
  p.desk.spawn_fails = true;
  p.scene = new_scene(p.desk.desk());
  p.scene.on_pick = [&](const PickTarget& t) { p.picks.push_back(t); };
  base::log::Capture log;
  p.open(1);
  const auto warned = log.find("could not list windows for the capture picker");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].target, "tavrin::kivra_ui::capture_capsule::picker");
  EXPECT_FALSE(p.scene.badge.label);
  p.drag(kivra::el::Drag::Down, 350, 250);
  EXPECT_TRUE(p.picks.empty());
}

TEST(CapturePicker, ScreenModeCommitsThePointAtOnce) {
  Picker p;
  p.open(2);
  EXPECT_EQ(p.scene.badge.kind, 3);
  p.drag(kivra::el::Drag::Down, 640, 480);
  ASSERT_EQ(p.picks.size(), 1U);
  EXPECT_EQ(p.picks[0], (PickTarget{1, 0, 640, 480, 0, 0}));
}

TEST(CapturePickerView, TheDimLeavesTheTargetAsAHoleShapedByItsKind) {
  struct Case {
    std::uint8_t mode;
    float radius, ring;
  };
  for (const Case c : {Case{1, 10, 2}, Case{2, 0, 1}}) {
    Picker p;
    p.open(c.mode);
    if (c.mode == 1) {
      ASSERT_TRUE(take_windows(p.scene, p.scene.generation, kTwoWindows));
      p.move(350, 250);
    }
    kivra::testing::Harness<PickerScene> h(std::move(p.scene), [](PickerScene& s) { return view(s); }, 1440, 900);
    h.advance(1.0);
    auto& r = h.runtime();
    const auto target = r.find_keyed("layer/dim/target");
    ASSERT_TRUE(target) << int(c.mode);
    const auto& box = r.layout().layouts[*target].absolute;
    const Rect expected = c.mode == 1 ? Rect{100, 100, 400, 300} : Rect{0, 0, 1440, 900};
    EXPECT_FLOAT_EQ(box.x0, expected.x);
    EXPECT_FLOAT_EQ(box.y0, expected.y);
    EXPECT_FLOAT_EQ(box.x1 - box.x0, expected.w);
    EXPECT_FLOAT_EQ(box.y1 - box.y0, expected.h);
    const auto ring = r.find_keyed("layer/dim/target/edge/ring");
    ASSERT_TRUE(ring);
    EXPECT_EQ(static_cast<bool>(r.find_keyed("camera")), c.mode == 1) << "the camera stands in for the pointer";
  }
}


// The badge's live values: the camera follows the pointer and the shown value fades the badge,
// waking only the runtime that binds them.
TEST(CapturePickerView, ThePointerMovesTheCameraAndWakesOnlyTheRuntimeThatBindsIt) {
  Picker p;
  p.open(1);
  ASSERT_TRUE(take_windows(p.scene, p.scene.generation, kTwoWindows));
  p.move(350, 250);
  kivra::testing::Harness<PickerScene> h(std::move(p.scene), [](PickerScene& s) { return view(s); }, 1440, 900);
  struct Bare {};
  kivra::testing::Harness<Bare> other(Bare{}, [](Bare&) { return kivra::el::group().size(10, 10); });
  h.advance(1.0);
  other.advance(1.0);
  auto calls = std::make_shared<std::array<std::atomic<int>, 2>>();
  h.runtime().reset_live_wake([calls] { (*calls)[0].fetch_add(1); });
  other.runtime().reset_live_wake([calls] { (*calls)[1].fetch_add(1); });
  PickerScene& scene = h.state();
  Tx tx;
  pointer_moved(scene, 100, 50, tx);
  EXPECT_EQ(kivra::live::decode_lanes(scene.camera.source()->value.load())[0], 80.0F);
  EXPECT_EQ(kivra::live::decode_lanes(scene.camera.source()->value.load())[1], 30.0F);
  EXPECT_EQ((*calls)[0].load(), 1);
  EXPECT_EQ((*calls)[1].load(), 0);
  // The camera is drawn centred on the pointer (its bound position alone, nothing added to it).
  h.advance(0.016);
  EXPECT_NE(h.display_text().find("rect=(80,30,40,40) radii=(20,20,20,20) fill=(1.0000,1.0000,1.0000,1.0000)"),
            std::string::npos)
      << h.display_text();
  // The shown value is the badge's opacity, faded over 0.2 s; the same value again wakes nobody.
  std::vector<const kivra::live::Bound*> shown_by;
  for (const auto& node : h.runtime().arena().nodes) {
    if (!node.cold) continue;
    for (const auto& b : node.cold->bindings)
      if (b.source == scene.badge_shown.source()) shown_by.push_back(&b);
  }
  ASSERT_EQ(shown_by.size(), 1U);
  EXPECT_EQ(shown_by[0]->target, kivra::live::Target::Opacity);
  EXPECT_EQ(shown_by[0]->transition, (std::pair{0.2F, 0.0F}));
  h.advance(0.016);
  const float shown = kivra::live::decode_lanes(scene.badge_shown.source()->value.load())[0];
  const int before = (*calls)[0].load();
  EXPECT_TRUE(scene.badge_shown.set(1 - shown));
  h.advance(0.016);
  EXPECT_FALSE(scene.badge_shown.set(1 - shown));
  EXPECT_EQ((*calls)[0].load(), before + 1);
}

// While it shows, the picker asks for no wake-up of its own: a still pointer costs no frames.
// Only a drag keeps a slow one, for a release the panel missed.
TEST(CapturePicker, AShownPickerWakesOnlyDuringADrag) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    Picker p;
    p.scene.host = PickerHandle{};  // a handle no host reads, as the running app's picker has one
    p.open(mode);
    ASSERT_TRUE(p.scene.shown) << int(mode);
    for (int i = 0; i < 30; ++i) {
      Tx tx;
      ::tavrin::kivra_ui::capture_capsule::picker::step(p.scene, tx, p.now += 0.05);
      ASSERT_TRUE(tx.wakes.empty()) << "mode " << int(mode) << ", step " << i;
    }
    if (mode != 0) continue;
    p.drag(kivra::el::Drag::Down, 100, 100);
    Tx tx;
    ::tavrin::kivra_ui::capture_capsule::picker::step(p.scene, tx, p.now += 0.05);
    EXPECT_EQ(tx.wakes, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(100)}));
  }
}

// Two displays side by side: the pointer leaving the picker sends it to the display the pointer
// is on, unless a drag holds it, the pick is closing it, or the pointer is still on its display.
TEST(CapturePicker, ThePointerLeavingThePickerSendsItToThePointersDisplay) {
  struct Case {
    const char* name;
    double pointer_x;
    bool dragging, closing;
    double origin_after;
  };
  for (const Case c : {Case{"onto the second display", 2000, false, false, 1440},
                       Case{"still on the first display", 700, false, false, 0},
                       Case{"during a drag", 2000, true, false, 0}, Case{"while closing", 2000, false, true, 0}}) {
    Picker p;
    p.desk.screens.push_back(Desk::screen_at(1440, 1280, 800));
    p.scene.host = PickerHandle{};
    p.open(2);
    ASSERT_TRUE(p.scene.session);
    ASSERT_EQ(p.scene.session->origin_x, 0) << c.name;
    p.scene.session->dragging = c.dragging;
    p.scene.closing = c.closing;
    p.desk.pointer = {c.pointer_x, 300};
    Tx tx;
    EXPECT_EQ(pointer_left(p.scene, tx), c.origin_after != 0) << c.name;
    EXPECT_EQ(p.scene.session->origin_x, c.origin_after) << c.name;
    if (c.origin_after != 0) {
      EXPECT_EQ(p.scene.session->width, 1280) << c.name;
      EXPECT_EQ(p.scene.badge.target, (Rect{0, 0, 1280, 800})) << "the hint covers the new display";
      EXPECT_TRUE(tx.changed);
    }
  }
}

// The same through the view: the window's pointer-left event reaches the handler.
TEST(CapturePickerView, ThePointerLeavingTheWindowMovesThePickerToTheNextDisplay) {
  Picker p;
  p.desk.screens.push_back(Desk::screen_at(1440, 1280, 800));
  p.open(2);
  kivra::testing::Harness<PickerScene> h(std::move(p.scene), [](PickerScene& s) { return view(s); }, 1440, 900);
  h.advance(1.0);
  h.move(700, 300);
  h.advance(0.016);
  ASSERT_EQ(h.state().session->origin_x, 0);
  p.desk.pointer = {2000, 300};
  h.leave();
  h.advance(0.016);
  ASSERT_TRUE(h.state().session);
  EXPECT_EQ(h.state().session->origin_x, 1440);
  EXPECT_EQ(h.state().session->width, 1280);
}

}  // namespace
