#include "marvex_capture/keyframes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "marvex_capture/test_sink.hpp"

using marvex_capture::model::InteractionEvent;
namespace event = marvex_capture::model::event;

namespace marvex_capture::keyframes {
namespace {

RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t v, std::uint64_t t = 0) {
  RgbaFrame f;
  f.width = w;
  f.height = h;
  f.t = t;
  f.rgba.assign(std::size_t{w} * h * 4, v);
  return f;
}

// Paints the pixels of columns [x0, x1) and rows [y0, y1) white.
void paint(RgbaFrame& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      for (int k = 0; k < 3; ++k) f.rgba[(std::size_t{y} * f.width + x) * 4 + k] = 255;
    }
  }
}

TEST(KeyframeLuma, SamplesDifference) {
  const LumaSamples black = luma_samples(solid(64, 36, 0));
  RgbaFrame one = solid(64, 36, 0);
  paint(one, 0, 0, 8, 6);
  RgbaFrame four = solid(64, 36, 0);
  paint(four, 0, 0, 32, 6);
  struct Case {
    const char* name;
    LumaSamples other;
    float want;
  };
  const std::vector<Case> cases = {
      {"identical", black, 0},
      {"black and white", luma_samples(solid(64, 36, 255)), 1},
      {"one block", luma_samples(one), 48.0f / 2304},
      {"four blocks", luma_samples(four), 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(samples_difference(black, c.other), c.want, 1e-5) << c.name;

  // A short buffer reads nothing past its end.
  RgbaFrame white = solid(64, 36, 255);
  white.rgba.resize(white.rgba.size() / 2);
  const LumaSamples half = luma_samples(white);
  EXPECT_NEAR(half[0], 1, 1e-6);
  EXPECT_EQ(half[35 * 64], 0);
  EXPECT_EQ(luma_samples(solid(0, 10, 255)), LumaSamples{});
}

TEST(KeyframeLuma, Grids) {
  const LumaGrid small = LumaGrid::from_frame(solid(100, 50, 255));
  EXPECT_EQ(small.cols, 100u);
  EXPECT_EQ(small.rows, 50u);
  EXPECT_NEAR(small.values[0], 1, 1e-6);
  const LumaGrid big = LumaGrid::from_frame(solid(3000, 2000, 0));
  EXPECT_EQ(big.cols, 128u);
  EXPECT_EQ(big.rows, 128u);

  // Only complete rows count: the rows past the buffer's end stay 0.
  RgbaFrame cut = solid(10, 10, 255);
  cut.rgba.resize(cut.rgba.size() / 2 + 8);
  const LumaGrid partial = LumaGrid::from_frame(cut);
  EXPECT_NEAR(partial.values[4 * 10], 1, 1e-6);
  EXPECT_EQ(partial.values[5 * 10], 0);
  EXPECT_TRUE(LumaGrid::from_frame(solid(0, 5, 1)).values.empty());

  const LumaGrid a = LumaGrid::from_frame(solid(128, 128, 0));
  RgbaFrame column = solid(128, 128, 0);
  paint(column, 64, 0, 65, 128);
  const LumaGrid b = LumaGrid::from_frame(column);
  const LumaGrid none;
  struct Case {
    const char* name;
    const LumaGrid& other;
    std::array<float, 4> box;
    float want;
  };
  const std::vector<Case> cases = {
      {"identical", a, {0, 0, 1, 1}, 0},
      {"x0 = x1 = 0.5 covers column 64", b, {0.5f, 0, 0.5f, 1}, 1},
      {"the column in a wider box", b, {0.5f, 0, 0.5f + 3.0f / 128, 1}, 1.0f / 3},
      {"outside the column", b, {0, 0, 0.25f, 1}, 0},
      {"grids of other sizes", small, {0, 0, 1, 1}, 1},
      {"a grid without values", none, {0, 0, 1, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(region_change(a, c.other, c.box), c.want, 1e-6) << c.name;
  EXPECT_EQ(region_change(none, a, {0, 0, 1, 1}), 1);
}

TEST(KeyframeLuma, ChunksAndFailingWorkers) {
  EXPECT_TRUE(luma_chunks(127, true).empty());
  EXPECT_EQ(luma_chunks(128, true), (std::vector<std::size_t>{22, 22, 22, 22, 22, 18}));
  EXPECT_EQ(luma_chunks(1, false), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(luma_chunks(0, false).empty());

  std::vector<RgbaFrame> frames;
  for (std::uint64_t k = 0; k < 130; ++k) frames.push_back(solid(16, 9, 255, k));
  auto& sink = log::testing::recording_sink();
  sink.take();
  testing::set_worker_fault([](std::size_t chunk) {
    if (chunk == 1) throw std::runtime_error("no memory");
  });
  const std::vector<LumaSamples> samples = samples_of(frames);
  const std::vector<std::size_t> indices{0, 1, 2, 3, 4, 5, 6};
  const auto grids = grids_of(frames, indices);
  testing::set_worker_fault({});

  ASSERT_EQ(samples.size(), 130u);
  EXPECT_NEAR(samples[21][0], 1, 1e-6);
  EXPECT_EQ(samples[22], LumaSamples{});  // the failed chunk: frames 22 to 43
  EXPECT_EQ(samples[43], LumaSamples{});
  EXPECT_NEAR(samples[44][0], 1, 1e-6);
  ASSERT_EQ(grids.size(), 7u);
  // Chunks of two indices: the failed one holds indices 2 and 3.
  EXPECT_EQ(grids[2].first, 2u);
  EXPECT_FALSE(grids[1].second.values.empty());
  EXPECT_TRUE(grids[2].second.values.empty());
  EXPECT_TRUE(grids[3].second.values.empty());
  EXPECT_FALSE(grids[4].second.values.empty());
  const std::vector<std::string> lines = sink.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no memory"), std::string::npos);
}

// One-stroke marks on the left half of the screen.
Mark mark_at(std::uint64_t t, model::Shape shape = model::Shape::circle, std::size_t strokes = 1) {
  Mark m;
  m.t0 = t;
  m.t1 = t + 100;
  m.shape = shape;
  m.strokes.resize(strokes);
  m.box_norm = {0.1f, 0.1f, 0.3f, 0.3f};
  return m;
}

TEST(KeyframeMarkGroups, Grouping) {
  std::vector<RgbaFrame> frames;
  for (std::uint64_t t = 0; t <= 30000; t += 1000) frames.push_back(solid(64, 36, 0, t));
  std::vector<Mark> thirteen;
  for (std::uint64_t k = 0; k < 13; ++k) thirteen.push_back(mark_at(k * 1000));
  using Groups = std::vector<std::vector<std::size_t>>;
  struct Case {
    const char* name;
    std::vector<Mark> marks;
    std::vector<std::uint64_t> clicks;
    Groups want;
  };
  const std::vector<Case> cases = {
      {"no marks", {}, {}, {}},
      {"three marks within 5 s", {mark_at(0), mark_at(2000), mark_at(4000)}, {}, {{0, 1, 2}}},
      {"a click before the third", {mark_at(0), mark_at(2000), mark_at(4000)}, {3000}, {{0, 1}, {2}}},
      {"a click at a mark's end does not split", {mark_at(0), mark_at(2000)}, {100, 2000}, {{0, 1}}},
      {"20000 ms joins", {mark_at(0), mark_at(19900)}, {}, {{0, 1}}},
      {"20001 ms does not", {mark_at(0), mark_at(19901)}, {}, {{0}, {1}}},
      {"thirteen strokes", thirteen, {}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12}}},
      {"a flag between", {mark_at(0), mark_at(1000, model::Shape::flag, 0), mark_at(2000)}, {}, {{0}, {1}, {2}}},
      {"ordered by end", {mark_at(3000), mark_at(0)}, {}, {{1, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(group_marks(c.marks, frames, c.clicks, 12), c.want) << c.name;
}

TEST(KeyframeMarkGroups, MergingDownToTheMaximum) {
  // Frames change in the lower right from 10 s on; the marks there see it, the others do not.
  std::vector<RgbaFrame> frames;
  for (std::uint64_t t = 0; t <= 30000; t += 1000) {
    frames.push_back(solid(64, 36, 0, t));
    if (t >= 10000) paint(frames.back(), 48, 27, 64, 36);
  }
  Mark changed = mark_at(10000, model::Shape::circle, 1);
  changed.box_norm = {0.8f, 0.8f, 0.9f, 0.9f};
  // Five groups, kept apart by clicks: strokes 3, 1, 1, 2 on an unchanged screen, then one that
  // saw the change.
  const std::vector<Mark> marks = {mark_at(0, model::Shape::circle, 3), mark_at(2000), mark_at(4000),
                                   mark_at(6000, model::Shape::circle, 2), changed};
  const std::vector<std::uint64_t> clicks = {1000, 3000, 5000, 7000};
  using Groups = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(group_marks(marks, frames, clicks, 12), (Groups{{0}, {1}, {2}, {3}, {4}}));
  // First 1 + 2 (two strokes), then (1, 2) + 3 (four) before 0 + (1, 2) (five).
  EXPECT_EQ(group_marks(marks, frames, clicks, 3), (Groups{{0}, {1, 2, 3}, {4}}));
  // Equal keys go to the earlier position: 0 + 1 and 1 + 2 both hold two strokes here.
  std::vector<Mark> even = marks;
  even[0].strokes.resize(1);
  EXPECT_EQ(group_marks(even, frames, clicks, 4), (Groups{{0, 1}, {2}, {3}, {4}}));
  // Then the changed one goes last, with the least change.
  EXPECT_EQ(group_marks(marks, frames, clicks, 1), (Groups{{0, 1, 2, 3, 4}}));

  const std::vector<Mark> flags(4, mark_at(0, model::Shape::flag, 0));
  EXPECT_EQ(group_marks(flags, frames, {}, 2).size(), 4u);
}

TEST(KeyframeMarkGroups, NearestFrame) {
  const std::vector<RgbaFrame> frames = {solid(1, 1, 0, 100), solid(1, 1, 0, 200), solid(1, 1, 0, 300)};
  struct Case {
    std::uint64_t t;
    std::size_t want;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {100, 0}, {149, 0}, {150, 0}, {151, 1}, {250, 1}, {999, 2}}) {
    EXPECT_EQ(nearest_frame(frames, c.t), c.want) << c.t;
  }
}


model::TranscriptData spoken(std::vector<model::WordTiming> words) {
  model::TranscriptData t;
  t.source = "tavrin";
  for (const auto& w : words) t.text += (t.text.empty() ? "" : " ") + w.text;
  t.words = std::move(words);
  return t;
}

TEST(KeyframeSpeech, SaidPerKeyframe) {
  using Said = std::vector<std::optional<std::string>>;
  using Words = std::vector<model::WordTiming>;
  model::TranscriptData segments;
  segments.segments = {{0, 900, "first part"}, {1000, 1900, "second part"}};
  model::TranscriptData text_only;
  text_only.text = "  only text ";
  struct Case {
    const char* name;
    model::TranscriptData transcript;
    std::vector<std::uint64_t> anchors;
    Said want;
  };
  const std::vector<Case> cases = {
      {"five words, two key frames",
       spoken(Words{{1000, 1200, "one"}, {1300, 1500, "two"}, {1600, 1800, "three."}, {4000, 4200, "four"},
                    {4300, 4500, "five"}}),
       {1200, 4100}, Said{"one two three.", "four five"}},
      {"a 1500 ms pause starts an utterance", spoken(Words{{0, 100, "a"}, {1600, 1700, "b"}}), {0, 1650},
       Said{"a", "b"}},
      {"1499 ms does not", spoken(Words{{0, 100, "a"}, {1599, 1700, "b"}}), {0, 1650}, Said{"a b", std::nullopt}},
      {"a comma after two words does not end", spoken(Words{{0, 100, "a"}, {200, 300, "b,"}, {400, 500, "c"}}),
       {0, 460}, Said{"a b, c", std::nullopt}},
      {"a comma after three words ends",
       spoken(Words{{0, 100, "a"}, {200, 300, "b"}, {400, 500, "c,"}, {600, 700, "d"}}), {0, 660},
       Said{"a b c,", "d"}},
      {"a lone comma goes back", spoken(Words{{0, 100, "a."}, {2000, 2100, "b"}, {3000, 3100, ","}}),
       {0, 2500, 3000}, Said{"a.", "b,", std::nullopt}},
      {"the 50 ms allowance", spoken(Words{{0, 100, "a."}, {1960, 2100, "b"}}), {0, 2000}, Said{"a.", "b"}},
      {"two anchors in one utterance", spoken(Words{{0, 100, "a"}, {500, 600, "b"}, {900, 1000, "c"}}), {50, 800},
       Said{"a b", "c"}},
      {"segments only", segments, {0, 1000}, Said{"first part", "second part"}},
      {"text only", text_only, {0, 1000}, Said{"only text", std::nullopt}},
      {"nothing", model::TranscriptData{}, {0}, Said{std::nullopt}},
      {"no key frames", spoken(Words{{0, 100, "a"}}), {}, Said{}},
  };
  for (const Case& c : cases) EXPECT_EQ(said_per_keyframe(c.anchors, c.anchors, c.transcript), c.want) << c.name;
  EXPECT_EQ(word_count("a, — b"), 2u);
  EXPECT_EQ(word_count("— …"), 1u);
}

// Frames every `step` ms from 0 to `end`, black before `white_from` and white from then on.
std::vector<RgbaFrame> timeline(std::uint64_t end, std::uint64_t step, std::uint64_t white_from = UINT64_MAX) {
  std::vector<RgbaFrame> frames;
  for (std::uint64_t t = 0; t <= end; t += step) frames.push_back(solid(64, 36, t >= white_from ? 255 : 0, t));
  return frames;
}

InteractionEvent click_at(std::uint64_t t, float x) {
  return event::Click{t, x, 0.5f, std::nullopt, std::nullopt, std::nullopt};
}

const char* reason_name(model::KeyframeReason r) {
  constexpr const char* names[] = {"mark", "click", "laser", "scene_change", "speech", "initial"};
  return names[static_cast<int>(r)];
}

// Each key frame as "index reason t event", with " said …" where it has words.
std::vector<std::string> chosen(const std::vector<RgbaFrame>& frames, std::vector<Mark>& marks,
                                const std::vector<InteractionEvent>& events, const model::TranscriptData& transcript,
                                std::size_t max_keyframes = 12) {
  std::vector<std::string> out;
  for (const auto& [kf, frame] : select_keyframes(frames, {}, marks, events, transcript, max_keyframes)) {
    EXPECT_EQ(frame.t, kf.t);
    EXPECT_EQ(kf.file, "frames/frame-0" + std::to_string(kf.index) + ".png");
    out.push_back(std::to_string(kf.index) + " " + reason_name(kf.reason) + " " + std::to_string(kf.t) + " " +
                  kf.event + (kf.said ? " said " + *kf.said : ""));
  }
  return out;
}

TEST(KeyframeSelection, Candidates) {
  using Chosen = std::vector<std::string>;
  using Words = std::vector<model::WordTiming>;
  model::TranscriptData estimated = spoken(Words{{1000, 1200, "Look,"}});
  estimated.estimated = true;
  Mark long_mark = mark_at(1000);
  long_mark.t1 = 4000;
  struct Case {
    const char* name;
    std::vector<RgbaFrame> frames;
    std::vector<Mark> marks;
    std::vector<InteractionEvent> events;
    model::TranscriptData transcript;
    std::size_t max = 12;
    Chosen want;
  };
  const std::vector<Case> cases = {
      {"no frames", {}, {mark_at(0)}, {}, {}, 12, {}},
      {"max_keyframes 0", timeline(1000, 500), {mark_at(0)}, {}, {}, 0, {}},
      {"one frame", timeline(0, 500), {}, {}, {}, 12, {"1 initial 0 initial view"}},
      {"unchanged frames", timeline(2000, 500), {}, {}, {}, 12, {"1 initial 1000 initial view"}},
      {"a single click", timeline(2000, 500), {}, {click_at(600, 0.7f)}, {}, 1,
       {"1 click 1000 clicked (x 0.70, y 0.50)"}},
      {"a cue before a scene change", timeline(5000, 500, 3000), {}, {}, spoken(Words{{1500, 1700, "this"}}), 12,
       {"1 speech 3000 said “this” as the screen changed said this"}},
      {"Look, matches", timeline(3000, 500), {}, {}, spoken(Words{{1000, 1200, "Look,"}}), 12,
       {"1 speech 1000 said “look” said Look,"}},
      {"looking does not", timeline(3000, 500), {}, {}, spoken(Words{{1000, 1200, "looking"}}), 12,
       {"1 initial 1500 initial view said looking"}},
      {"an estimated transcript has no cues", timeline(3000, 500), {}, {}, estimated, 12,
       {"1 initial 1500 initial view said Look,"}},
      {"500 ms apart", timeline(3000, 500), {}, {click_at(1000, 0.2f), click_at(1500, 0.8f)}, {}, 12,
       {"1 click 1000 clicked (x 0.20, y 0.50)"}},
      {"marks 500 ms apart", timeline(3000, 500), {mark_at(1000), mark_at(1500)}, {click_at(1200, 0.8f)}, {}, 12,
       {"1 mark 1000 circled region x 0.10–0.30, y 0.10–0.30", "2 mark 1500 circled region x 0.10–0.30, y 0.10–0.30"}},
      {"a speech frame like a click frame", timeline(6000, 500, 3000), {}, {click_at(5000, 0.5f)},
       spoken(Words{{2800, 3000, "look"}}), 12, {"1 click 5000 clicked (x 0.50, y 0.50) said look"}},
      {"a mark chosen first gets index 3", timeline(6000, 500), {mark_at(4900)},
       {click_at(1000, 0.2f), click_at(3000, 0.8f)}, {}, 12,
       {"1 click 1000 clicked (x 0.20, y 0.50)", "2 click 3000 clicked (x 0.80, y 0.50)",
        "3 mark 5000 circled region x 0.10–0.30, y 0.10–0.30"}},
      {"a scene change inside a mark's span", timeline(5000, 500, 3000), {long_mark}, {}, {}, 12,
       {"1 mark 4000 circled region x 0.10–0.30, y 0.10–0.30"}},
      {"a scene change after it", timeline(5000, 500, 3000), {mark_at(1000)}, {}, {}, 12,
       {"1 mark 1000 circled region x 0.10–0.30, y 0.10–0.30", "2 scene_change 3000 scene changed"}},
  };
  for (const Case& c : cases) {
    std::vector<Mark> marks = c.marks;
    for (Mark& m : marks) m.frame = "stale";
    EXPECT_EQ(chosen(c.frames, marks, c.events, c.transcript, c.max), c.want) << c.name;
    for (const Mark& m : marks) {
      if (c.want.empty()) EXPECT_FALSE(m.frame) << c.name;
    }
  }
}

TEST(KeyframeSelection, MarksLearnTheirFrame) {
  std::vector<Mark> marks = {mark_at(4900)};
  marks[0].id = "m1";
  const auto chosen = select_keyframes(timeline(6000, 500), {}, marks, std::vector{click_at(1000, 0.2f)}, {}, 12);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1].first.mark_id, "m1");
  EXPECT_EQ(marks[0].frame, "frames/frame-02.png");
}

TEST(KeyframeSelection, CoverSplitsALongStretch) {
  // 90 s without speech and one mark at 10 s: the cover takes the clicks that split the rest
  // best (40 s, then 70 s), where the fill-up alone would take the earliest ones.
  std::vector<Mark> marks = {mark_at(9900)};
  const std::vector<InteractionEvent> clicks = {click_at(20000, 0.1f), click_at(40000, 0.3f), click_at(50000, 0.5f),
                                                click_at(70000, 0.7f)};
  const std::vector<std::string> three = chosen(timeline(90000, 1000), marks, clicks, {}, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1], "2 click 40000 clicked (x 0.30, y 0.50)");
  EXPECT_EQ(three[2], "3 click 70000 clicked (x 0.70, y 0.50)");
  // Under 35 s and 100 words no stretch is long: the ranking alone decides.
  const std::vector<InteractionEvent> short_clicks = {click_at(2000, 0.1f), click_at(4000, 0.3f),
                                                      click_at(6000, 0.5f)};
  const std::vector<std::string> two = chosen(timeline(20000, 1000), marks, short_clicks, {}, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "1 click 2000 clicked (x 0.10, y 0.50)");
}

}  // namespace
}  // namespace marvex_capture::keyframes
