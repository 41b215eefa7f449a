#include "marvex_capture/sketch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace marvex_capture::sketch {
namespace {

namespace event = model::event;

// A stroke on a 1000×1000 frame through the given points (in points of that frame).
Stroke stroke(std::vector<NormPoint> points, std::uint64_t t0 = 0, std::uint64_t t1 = 100) {
  Stroke s;
  s.t0 = t0;
  s.t1 = t1;
  s.fw = 1000;
  s.fh = 1000;
  for (const NormPoint& p : points) {
    s.pts.push_back(static_cast<std::int32_t>(std::lround(p[0] * 10)));
    s.pts.push_back(static_cast<std::int32_t>(std::lround(p[1] * 10)));
    s.pts.push_back(0);
  }
  return s;
}

// Points from a to b in `steps` equal steps, a left out.
void walk(std::vector<NormPoint>& out, NormPoint a, NormPoint b, int steps) {
  for (int k = 1; k <= steps; ++k) {
    const float f = static_cast<float>(k) / static_cast<float>(steps);
    out.push_back({a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f});
  }
}

std::vector<NormPoint> circle(NormPoint centre, float r, NormPoint start_angle_point = {1, 0}) {
  std::vector<NormPoint> out;
  const float a0 = std::atan2(start_angle_point[1], start_angle_point[0]);
  for (int k = 0; k <= 64; ++k) {
    const float a = a0 + 6.2831853f * static_cast<float>(k) / 64;
    out.push_back({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a)});
  }
  return out;
}

std::vector<NormPoint> polyline(std::vector<NormPoint> corners, int steps = 10) {
  std::vector<NormPoint> out{corners[0]};
  for (std::size_t k = 1; k < corners.size(); ++k) walk(out, corners[k - 1], corners[k], steps);
  return out;
}

std::vector<NormPoint> arrow_with_barbs() {
  return polyline({{100, 500}, {400, 500}, {340, 460}, {400, 500}, {340, 540}});
}

std::vector<NormPoint> lasso_with_tail() {
  std::vector<NormPoint> points = polyline({{900, 500}, {600, 500}});
  const std::vector<NormPoint> loop = circle({500, 500}, 100);
  points.insert(points.end(), loop.begin() + 1, loop.end());
  return points;
}

void expect_box(const Box& got, const Box& want, float tolerance = 0.005f) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "corner " << k;
}

TEST(SketchClassify, OneHandMadeStrokePerShape) {
  struct Case {
    const char* name;
    std::vector<NormPoint> points;
    Shape shape;
  };
  const std::vector<Case> cases = {
      {"circle", circle({500, 500}, 100), Shape::circle},
      {"underline", polyline({{100, 500}, {500, 510}}), Shape::underline},
      {"line", polyline({{100, 100}, {400, 400}}), Shape::line},
      {"arrow with two barbs", arrow_with_barbs(), Shape::arrow},
      {"tap", polyline({{500, 500}, {505, 505}, {500, 508}}), Shape::tap},
      {"one point", {{500, 500}}, Shape::tap},
      {"free mark", polyline({{100, 100}, {200, 300}, {300, 100}, {400, 300}, {500, 100}}), Shape::mark},
      {"lasso with a tail", lasso_with_tail(), Shape::circle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_stroke(stroke(c.points)).shape, c.shape) << c.name;
  }
}

TEST(SketchClassify, BoxesAndArrowEnds) {
  const Ink none = classify_stroke(Stroke{});
  EXPECT_EQ(none.shape, Shape::tap);
  EXPECT_EQ(none.box, (Box{}));
  Stroke pinned;
  pinned.pin = 2;
  EXPECT_EQ(classify_stroke(pinned).shape, Shape::pin);

  // The loop's box, not the tail's.
  expect_box(classify_stroke(stroke(lasso_with_tail())).box, {0.4f, 0.4f, 0.6f, 0.6f});

  const Ink arrow = classify_stroke(stroke(arrow_with_barbs()));
  ASSERT_TRUE(arrow.from && arrow.to);
  EXPECT_NEAR((*arrow.from)[0], 0.1f, 1e-4);
  EXPECT_NEAR((*arrow.to)[0], 0.4f, 1e-4);
  EXPECT_NEAR((*arrow.to)[1], 0.5f, 1e-4);
}

TEST(SketchMarks, Grouping) {
  const auto dot = [](std::uint64_t t0, std::uint64_t t1) { return stroke({{500, 500}}, t0, t1); };
  struct Case {
    const char* name;
    std::vector<Stroke> strokes;
    std::vector<std::vector<std::uint64_t>> groups;
  };
  Stroke pinned = dot(1300, 1400);
  pinned.pin = 1;
  Stroke laser = dot(150, 200);
  laser.laser = true;
  std::vector<Stroke> seven;
  for (std::uint64_t k = 0; k < 7; ++k) seven.push_back(dot(k * 200, k * 200 + 100));
  const std::vector<Case> cases = {
      {"1200 ms apart join", {dot(0, 100), dot(1300, 1400)}, {{0, 1}}},
      {"1201 ms apart do not", {dot(0, 100), dot(1301, 1400)}, {{0}, {1}}},
      {"overlapping strokes join", {dot(0, 1000), dot(500, 1400)}, {{0, 1}}},
      {"a seventh close stroke starts a group", seven, {{0, 1, 2, 3, 4, 5}, {6}}},
      {"a pinned stroke stands alone", {dot(0, 100), pinned, dot(1500, 1600)}, {{0}, {1}, {2}}},
      {"laser trails are skipped", {dot(0, 100), laser, dot(300, 400)}, {{0, 2}}},
      {"nothing", {}, {}},
      {"laser only", {laser}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Mark> marks = marks_of(c.strokes);
    ASSERT_EQ(marks.size(), c.groups.size()) << c.name;
    for (std::size_t k = 0; k < marks.size(); ++k) {
      EXPECT_EQ(marks[k].id, "m" + std::to_string(k + 1)) << c.name;
      EXPECT_EQ(marks[k].strokes, c.groups[k]) << c.name;
    }
  }
}

TEST(SketchMarks, GroupShapes) {
  const std::vector<NormPoint> shaft = polyline({{100, 500}, {400, 500}});
  const std::vector<NormPoint> head_right = polyline({{360, 460}, {400, 500}, {360, 540}}, 4);

  const std::vector<Mark> right = marks_of(std::vector<Stroke>{stroke(shaft, 0, 100), stroke(head_right, 200, 300)});
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].shape, Shape::arrow);
  EXPECT_EQ(right[0].description, "drew an arrow from x 0.10, y 0.50 pointing to x 0.40, y 0.50");

  // The head strokes drawn first still point the arrow at their end.
  const std::vector<Mark> left = marks_of(std::vector<Stroke>{
      stroke(polyline({{140, 460}, {100, 500}}, 4), 0, 50), stroke(shaft, 100, 200),
      stroke(polyline({{100, 500}, {140, 540}}, 4), 300, 400)});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].shape, Shape::arrow);
  EXPECT_EQ(left[0].strokes, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(left[0].description, "drew an arrow from x 0.40, y 0.50 pointing to x 0.10, y 0.50");

  // A circle drawn over twice with a tick beside it is still a circle, the largest stroke's box.
  Stroke tick = stroke(polyline({{700, 700}, {710, 720}}), 200, 300);
  tick.on = "Save";
  const std::vector<Mark> circled = marks_of(std::vector<Stroke>{stroke(circle({500, 500}, 100), 0, 100), tick});
  ASSERT_EQ(circled.size(), 1u);
  EXPECT_EQ(circled[0].shape, Shape::circle);
  expect_box(circled[0].box_norm, {0.4f, 0.4f, 0.6f, 0.6f});
  EXPECT_EQ(circled[0].on, "Save");
  EXPECT_EQ(circled[0].t1, 300u);
  EXPECT_EQ(circled[0].description, "circled region x 0.40–0.60, y 0.40–0.60 (2 strokes) over “Save”");

  Stroke pinned = stroke({{250, 750}, {260, 760}}, 0, 10);
  pinned.pin = 3;
  const std::vector<Mark> pin = marks_of(std::vector<Stroke>{pinned});
  ASSERT_EQ(pin.size(), 1u);
  EXPECT_EQ(pin[0].shape, Shape::pin);
  EXPECT_EQ(pin[0].description, "pin 3 at x 0.25, y 0.75");
}

TEST(SketchMarks, Descriptions) {
  const auto mark = [](Shape shape, std::size_t strokes) {
    Mark m;
    m.shape = shape;
    m.box_norm = {0.1f, 0.2f, 0.4f, 0.5f};
    m.strokes.resize(strokes);
    return m;
  };
  Mark line = mark(Shape::line, 2);
  line.from = NormPoint{0.3f, 0.3f};
  Mark over = mark(Shape::tap, 1);
  over.on = "<button>";
  Mark quoted = mark(Shape::mark, 1);
  quoted.on = "the “Save” button";
  Mark plain = mark(Shape::mark, 1);
  plain.on = "Save";
  struct Case {
    Mark mark;
    const char* text;
  };
  const std::vector<Case> cases = {
      {mark(Shape::circle, 3), "circled region x 0.10–0.40, y 0.20–0.50 (3 strokes)"},
      {mark(Shape::circle, 1), "circled region x 0.10–0.40, y 0.20–0.50"},
      {mark(Shape::underline, 2), "underlined x 0.10–0.40 at y 0.35 (2 strokes)"},
      {line, "drew a line from x 0.30, y 0.30 to x 0.40, y 0.50"},
      {mark(Shape::arrow, 1), "drew an arrow from x 0.10, y 0.20 pointing to x 0.40, y 0.50"},
      {over, "tapped x 0.25, y 0.35 over <button>"},
      {mark(Shape::pin, 1), "pin 1 at x 0.10, y 0.20"},
      {quoted, "marked region x 0.10–0.40, y 0.20–0.50 over the “Save” button"},
      {plain, "marked region x 0.10–0.40, y 0.20–0.50 over “Save”"},
      {mark(Shape::flag, 0), "flagged this moment"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_mark(c.mark), c.text);
}

TEST(SketchEvents, Settling) {
  const auto scroll = [](std::uint64_t t) { return InteractionEvent{event::Scroll{t, 0, 0, 0, 1, "List"}}; };
  const auto click = [](std::uint64_t t, float x = 0.5f) {
    return InteractionEvent{event::Click{t, x, 0.5f, std::nullopt, std::nullopt, std::nullopt}};
  };
  const auto hover = [](std::uint64_t t) { return InteractionEvent{event::Point{t, 0.2f, 0.2f, "Menu"}}; };
  struct Case {
    const char* name;
    std::vector<InteractionEvent> events;
    std::vector<std::uint64_t> times;
  };
  const std::vector<Case> cases = {
      {"a scroll burst", {scroll(1000), scroll(0), scroll(2400), scroll(4000)}, {2400, 4000}},
      {"clicks 650 ms apart", {click(0), click(650)}, {650}},
      {"clicks 651 ms apart", {click(0), click(651)}, {0, 651}},
      {"clicks apart in place", {click(0), click(100, 0.6f)}, {0, 100}},
      {"a click between hovers", {hover(0), click(300), hover(900)}, {300, 900}},
      {"hovers a second apart", {hover(0), hover(1000)}, {0, 1000}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> times;
    for (const InteractionEvent& e : settled_events(c.events)) times.push_back(e.timestamp_ms());
    EXPECT_EQ(times, c.times) << c.name;
  }
  const std::vector<InteractionEvent> burst = settled_events(std::vector{scroll(0), scroll(1000), scroll(2400)});
  ASSERT_EQ(burst.size(), 1u);
  EXPECT_EQ(std::get<event::Scroll>(burst[0]).dy, 3);
}

TEST(SketchEvents, Descriptions) {
  EXPECT_EQ(direction_words(0.5f, 0, 0.04f), "right");
  EXPECT_EQ(direction_words(0.3f, 0.2f, 0.04f), "down and right");
  EXPECT_EQ(direction_words(-0.03f, 0.01f, 0.04f), "a little");
  EXPECT_EQ(direction_words(0, -0.5f, 0.04f), "up");

  struct Case {
    InteractionEvent event;
    const char* text;
  };
  const std::vector<Case> cases = {
      {event::Click{0, 0.7f, 0.25f, std::nullopt, std::nullopt, std::nullopt}, "clicked (x 0.70, y 0.25)"},
      {event::Click{0, 0.1f, 0.2f, "touch", "Save", "button"}, "tapped button “Save” (x 0.10, y 0.20)"},
      {event::Click{0, 0.1f, 0.2f, "left", "", ""}, "clicked (x 0.10, y 0.20)"},
      {event::Drag{0, 0, 0.1f, 0.1f, 0.6f, 0.1f, std::nullopt, std::nullopt, {}},
       "dragged right (x 0.10, y 0.10 → x 0.60, y 0.10)"},
      {event::Drag{0, 0, 0.1f, 0.1f, 0.1f, 0.5f, "Slider", "touch", {}},
       "swiped “Slider” down (x 0.10, y 0.10 → x 0.10, y 0.50)"},
      {event::Drag{0, 0, 0.1f, 0.2f, 0, 0, "long press", std::nullopt, {}}, "long-pressed (x 0.10, y 0.20)"},
      {event::Drag{0, 0, 0.1f, 0.2f, 0, 0, "long press:  Photo ", std::nullopt, {}},
       "long-pressed “Photo” (x 0.10, y 0.20)"},
      {event::Scroll{0, 0, 0, 0, 0, std::nullopt}, "scrolled a little"},
      {event::Scroll{0, 0, 0, 0, 3, "List"}, "scrolled “List” down"},
      {event::Point{0, 0.5f, 0.5f, "Menu"}, "pointed at “Menu” (x 0.50, y 0.50)"},
      {event::Point{0, 0.5f, 0.5f, std::nullopt}, "pointed at (x 0.50, y 0.50)"},
      {event::Key{0, "⌘S"}, "pressed ⌘S"},
      {event::AppChange{0, "Files", ""}, "switched to Files — “”"},
      {event::AppChange{0, "Files", std::nullopt}, "switched to Files"},
      {event::AppEvent{0, "saved"}, "app: saved"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_event(c.event), c.text);
}

}  // namespace
}  // namespace marvex_capture::sketch
