// The frame trace's file: its header, the delta-encoded element lines and a file that cannot be
// made.

#include "kivra/tooling/frame_trace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace kivra::tooling::trace {
namespace {

// A window whose listing the test sets; every other read answers nothing.
struct ListedWindow final : reads::RuntimeReads {
  std::vector<reads::ElementRecord> elements;
  bool moving = false;
  std::vector<reads::ElementRecord> listing() const override { return elements; }
  std::optional<std::array<float, 2>> element_point(std::string_view) const override { return std::nullopt; }
  double anim_time() const override { return 0; }
  std::array<float, 2> viewport() const override { return {800, 600}; }
  float scale() const override { return 2; }
  bool dark_system() const override { return false; }
  bool reduced_motion() const override { return false; }
  float time_scale() const override { return 1; }
  bool animating() const override { return moving; }
  std::vector<std::string> warnings() const override { return {}; }
  std::optional<base::json::Value> popup_menu() const override { return std::nullopt; }
  std::optional<base::json::Value> file_dialog() const override { return std::nullopt; }
  std::optional<std::string> title() const override { return std::nullopt; }
  std::optional<reads::Tooltip> tooltip() const override { return std::nullopt; }
  base::json::Value accessibility() const override { return {}; }
  std::map<std::string, reads::PlayerState> players() const override { return {}; }
  std::vector<std::tuple<std::string, std::string, bool>> animated() const override { return {}; }
  std::size_t instances() const override { return 0; }
  std::size_t layout_nodes() const override { return 0; }
  std::uint64_t glyphs() const override { return 0; }

  bool suppressed = false;
  bool pressed = false;
  std::vector<std::string> sources;
  std::vector<reads::RunningTrack> tracks;
  std::vector<std::string> events;
  reads::SceneQuality quality;
  std::vector<std::string> animation_sources() const override { return sources; }
  bool motion_suppressed() const override { return suppressed; }
  bool pressing() const override { return pressed; }
  std::vector<reads::RunningTrack> running_tracks() const override { return tracks; }
  reads::SceneQuality take_scene_quality() override { return std::exchange(quality, {}); }
  std::vector<std::string> take_event_log() override { return std::exchange(events, {}); }
};

// Present reports the test hands over when it likes.
struct ScriptedPresents final : frame::present_time::Source {
  frame::present_time::Taken reports;
  void take(frame::present_time::Taken& out) override {
    out.insert(out.end(), reports.begin(), reports.end());
    reports.clear();
  }
};

reads::ElementRecord traced_element(std::string path, std::optional<std::string> key, std::array<float, 4> rect,
                                    std::optional<std::size_t> parent = std::nullopt) {
  reads::ElementRecord e;
  e.path = std::move(path);
  e.key = std::move(key);
  e.role = "group";
  e.rect = rect;
  e.target = rect;
  e.parent = parent;
  return e;
}

// The lines of a closed trace file but its last, which must be the closing summary counting the
// frame lines.
std::vector<std::string> trace_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_GE(lines.size(), 2U) << "a header and the summary at least";
  if (lines.empty()) return lines;
  const auto summary = nlohmann::json::parse(lines.back(), nullptr, false);
  EXPECT_EQ(summary.value("type", ""), "summary") << lines.back();
  EXPECT_EQ(summary.value("frames", std::uint64_t{0}) + 2, lines.size()) << lines.back();
  lines.pop_back();
  return lines;
}

std::filesystem::path trace_folder() {
  auto dir = std::filesystem::temp_directory_path() / ("kivra-frame-trace-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(FrameTrace, TheHeaderNamesItsClockAndAWallClockAlsoItsTimestamp) {
  const auto dir = trace_folder();
  { (void)Trace::open(dir / "deep" / "v.jsonl", 800, 600, 60, 2); }
  { (void)Trace::open_clock(dir / "w.jsonl", "wall", 320.5F, 128, 120, 1); }
  EXPECT_EQ(trace_lines(dir / "deep" / "v.jsonl"),
            std::vector<std::string>{R"({"clock":"virtual","height":600.0,"hz":60.0,"launch":"kivra","platform":"kivra",)"
                                     R"("scale":2.0,"type":"header","units":"pt","width":800.0})"})
      << "the missing folder is made";
  EXPECT_EQ(trace_lines(dir / "w.jsonl"),
            std::vector<std::string>{R"({"clock":"wall","height":128.0,"hz":120.0,"launch":"kivra","platform":"kivra",)"
                                     R"("scale":1.0,"timestamp":"cpu-submit","type":"header","units":"pt","width":320.5})"});
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, ElementsAreDefinedAndPlacedOnceGoneOnceAndPlacedAgainWhenTheyReturn) {
  const auto dir = trace_folder();
  ListedWindow window;
  window.elements = {traced_element("0", "card", {10, 20, 100, 50}), traced_element("0/1", std::nullopt, {0, 0, 1, 1}, 0),
                     traced_element("0/2", "button", {12.344F, 30, 40, 20}, 0)};
  {
    auto trace = Trace::open(dir / "t.jsonl", 800, 600, 60, 2);
    trace.frame(window, std::nullopt, 0, 1.5);
    trace.frame(window, std::nullopt, 16.6666666, 1);  // nothing changed
    window.elements.pop_back();
    window.elements[0].rect[0] = 11;  // moving away from its layout box
    window.moving = true;
    trace.frame(window, FrameInfo{33.5, std::nullopt, true}, 33.333, 1);
    window.elements.push_back(traced_element("0/2", "button", {12.344F, 30, 40, 20}, 0));
    trace.frame(window, std::nullopt, 50, 1);
  }
  const auto lines = trace_lines(dir / "t.jsonl");
  ASSERT_EQ(lines.size(), 5U);
  std::vector<nlohmann::json> frames;
  for (std::size_t i = 1; i < lines.size(); ++i) frames.push_back(nlohmann::json::parse(lines[i]));

  EXPECT_EQ(frames[0]["m"], nlohmann::json::parse(R"([
      {"cls":"kivra","host":"kivra","id":1,"nm":"0","role":"group"},
      {"cls":"kivra","host":"kivra","id":2,"nm":"0/2","pv":1,"role":"group"}])"))
      << "the unkeyed, unnamed element is left out";
  EXPECT_EQ(frames[0]["e"], nlohmann::json::parse("[[1,10.0,20.0,100.0,50.0,1.0,0.0,0],[2,12.34,30.0,40.0,20.0,1.0,0.0,0]]"));
  EXPECT_EQ(frames[0]["quality"]["cpu_ms"], 1.5);

  EXPECT_EQ(lines[2], R"({"n":1,"quality":{"animating":false,"cpu_ms":1.0,"position_error_px":0.0,"retarget_lanes":0,)"
                      R"("scene_edges":0,"velocity_error_pt_s":0.0,"why":[]},"t":16.667})")
      << "a frame where nothing changed";

  EXPECT_FALSE(frames[2].contains("m"));
  EXPECT_EQ(frames[2]["g"], nlohmann::json::parse("[2]"));
  EXPECT_EQ(frames[2]["e"], nlohmann::json::parse("[[1,11.0,20.0,100.0,50.0,1.0,0.0,8,10.0,20.0,100.0,50.0]]"))
      << "displaced by more than half a point: the layout box follows";
  EXPECT_EQ(frames[2]["quality"]["animating"], true);
  EXPECT_EQ(frames[2]["target_ms"], 33.5);
  EXPECT_TRUE(lines[3].ends_with(R"(,"target_ms":33.5})")) << "after the frame's own members";

  EXPECT_FALSE(frames[3].contains("m")) << "a returning element keeps its definition";
  EXPECT_EQ(frames[3]["e"], nlohmann::json::parse("[[2,12.34,30.0,40.0,20.0,1.0,0.0,0]]"));
  EXPECT_FALSE(frames[3].contains("g"));
  std::filesystem::remove_all(dir);
}

// The frame lines of a trace file, parsed.
std::vector<nlohmann::json> frame_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  const auto lines = trace_lines(path);
  for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(nlohmann::json::parse(lines[i]));
  return out;
}

TEST(FrameTrace, ARenamedElementIsDefinedAgainWithNewChannelsAndAGoneOneLosesItsChannels) {
  const auto dir = trace_folder();
  ListedWindow window;
  window.elements = {traced_element("0", "card", {0, 0, 10, 10}), traced_element("0/1", "chip", {0, 0, 5, 5}, 0)};
  {
    auto trace = Trace::open(dir / "t.jsonl", 800, 600, 60, 2);
    trace.frame(window, std::nullopt, 0, 1);
    window.elements[0].trace_name = "Card";
    window.elements[0].trace_names = std::pair<std::string, std::string>{"CardView", "Sidebar"};
    trace.frame(window, std::nullopt, 1, 1);
    window.elements.pop_back();
    trace.frame(window, std::nullopt, 2, 1);
    trace.frame(window, std::nullopt, 3, 1);
  }
  const auto frames = frame_lines(dir / "t.jsonl");
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(frames[0]["cm"].size(), 4U) << "a scale and a blur channel per element";
  EXPECT_EQ(frames[0]["cm"][0], nlohmann::json::parse(R"({"id":1,"kind":"position","name":"0.scale","owner":1,"unit":"ratio"})"))
      << frames[0]["cm"];
  EXPECT_EQ(frames[1]["m"], nlohmann::json::parse(R"([{"cls":"CardView","host":"Sidebar","id":1,"nm":"Card","role":"group"}])"));
  EXPECT_FALSE(frames[1].contains("e")) << "its geometry did not change";
  std::vector<std::string> named;
  for (const auto& c : frames[1]["cm"]) named.push_back(c["name"]);
  EXPECT_EQ(named, (std::vector<std::string>{"Card.scale", "Card.blur"}));
  EXPECT_EQ(frames[1]["cg"].size(), 2U) << "the old channels go";
  EXPECT_EQ(frames[2]["g"], nlohmann::json::parse("[2]"));
  EXPECT_EQ(frames[2]["cg"].size(), 2U);
  EXPECT_FALSE(frames[3].contains("g"));
  EXPECT_FALSE(frames[3].contains("cg"));
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, ScrollOffsetsAreWrittenWhenTheyChangeAndOnceMoreBackAtZero) {
  const auto dir = trace_folder();
  ListedWindow window;
  window.elements = {traced_element("0", "list", {0, 0, 10, 10})};
  {
    auto trace = Trace::open(dir / "t.jsonl", 800, 600, 60, 2);
    trace.frame(window, std::nullopt, 0, 1);
    window.elements[0].scroll = {0, 12.345F};
    trace.frame(window, std::nullopt, 1, 1);
    trace.frame(window, std::nullopt, 2, 1);
    window.elements[0].scroll = {0, 0};
    trace.frame(window, std::nullopt, 3, 1);
    trace.frame(window, std::nullopt, 4, 1);
  }
  const auto frames = frame_lines(dir / "t.jsonl");
  ASSERT_EQ(frames.size(), 5U);
  EXPECT_FALSE(frames[0].contains("sc"));
  EXPECT_EQ(frames[1]["sc"], nlohmann::json::parse("[[1,0.0,12.35]]"));
  EXPECT_FALSE(frames[2].contains("sc"));
  EXPECT_EQ(frames[3]["sc"], nlohmann::json::parse("[[1,0.0,0.0]]"));
  EXPECT_FALSE(frames[4].contains("sc"));
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, ExcludedAndAnonymousElementsAreInvisibleAndSoAreTheirParents) {
  const auto dir = trace_folder();
  ListedWindow window;
  window.elements = {traced_element("0", std::nullopt, {0, 0, 10, 10}), traced_element("0/1", "child", {0, 0, 5, 5}, 0),
                     traced_element("0/2", "secret", {0, 0, 5, 5}, 0)};
  window.elements[2].excluded = true;
  {
    auto trace = Trace::open(dir / "t.jsonl", 800, 600, 60, 2);
    trace.frame(window, std::nullopt, 0, 1);
  }
  {
    auto all = Trace::open(dir / "all.jsonl", 800, 600, 60, 2);
    all.all_elements = true;
    all.frame(window, std::nullopt, 0, 1);
  }
  EXPECT_EQ(frame_lines(dir / "t.jsonl")[0]["m"],
            nlohmann::json::parse(R"([{"cls":"kivra","host":"kivra","id":1,"nm":"0/1","role":"group"}])"))
      << "no \"pv\": the parent is not traced";
  EXPECT_EQ(frame_lines(dir / "all.jsonl")[0]["m"],
            nlohmann::json::parse(R"([{"cls":"kivra","host":"kivra","id":1,"nm":"0","role":"group"},
                                      {"cls":"kivra","host":"kivra","id":2,"nm":"0/1","pv":1,"role":"group"}])"))
      << "every element by its path, but never an excluded one";
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, TheFlagsWordCarriesTheElementsInteractionFlagsIntentsAndTheWindowsMotionState) {
  struct Case {
    const char* what;
    std::array<bool, 3> interaction;
    bool empty;
    std::uint32_t intent;
    bool suppressed;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"at rest", {false, false, false}, false, 0, false, 0},
      {"settling", {true, false, false}, false, 0, false, 1U | (0x22U << 8)},
      {"in a scroller", {false, true, false}, false, 0, false, 4},
      {"carried", {false, false, true}, false, 0, false, 0x20U << 8},
      {"empty", {false, false, false}, true, 0, false, 64},
      {"intents", {false, false, false}, false, 0x5, false, 0x5U << 8},
      {"motion suppressed", {false, false, false}, false, 0x4, true, 0x37U << 8},
  };
  const auto dir = trace_folder();
  for (const Case& c : cases) {
    ListedWindow window;
    window.elements = {traced_element("0", "x", {0, 0, 10, 10})};
    window.elements[0].interaction = c.interaction;
    window.elements[0].empty = c.empty;
    window.elements[0].intent = c.intent;
    window.suppressed = c.suppressed;
    { Trace::open(dir / "t.jsonl", 800, 600, 60, 2).frame(window, std::nullopt, 0, 1); }
    EXPECT_EQ(frame_lines(dir / "t.jsonl")[0]["e"][0][7], c.flags) << c.what;
  }
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, RetargetsQualityPressTracksAndEventsAreWrittenWhileTheyLast) {
  const auto dir = trace_folder();
  ListedWindow window;
  window.elements = {traced_element("0", "card", {0, 0, 10, 10}), traced_element("0/1", "chip", {0, 0, 5, 5}, 0)};
  {
    auto trace = Trace::open(dir / "t.jsonl", 800, 600, 60, 2);
    trace.frame(window, std::nullopt, 0, 1);
    window.elements[0].scale = 1.5F;
    window.elements[1].target = {3, 0, 6, 5};
    window.moving = true;
    window.sources = {"tracks", "scroll"};
    window.quality = reads::SceneQuality{8, 0.25F, std::pair<std::uint64_t, float>{3, 1.5F}};
    window.pressed = true;
    window.tracks = {{"0/1", "opacity", false}, {"0", "scale", true}, {"node:7", "frame", false}, {"0", "frame", false}};
    window.events = {"tap 0/1"};
    trace.frame(window, std::nullopt, 1, 1);
    window.moving = false;
    window.pressed = false;
    window.tracks.clear();
    window.suppressed = true;
    window.elements.pop_back();
    trace.frame(window, std::nullopt, 2, 1);
    window.suppressed = false;
    trace.frame(window, std::nullopt, 3, 1);
  }
  const auto frames = frame_lines(dir / "t.jsonl");
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_FALSE(frames[0].contains("retarget")) << "a first appearance is no retarget";
  EXPECT_EQ(frames[1]["retarget"], nlohmann::json::parse("[[1,15,15],[2,5,1]]"));
  EXPECT_EQ(frames[1]["quality"], nlohmann::json::parse(R"({"animating":true,"cpu_ms":1.0,"position_error_px":0.25,
      "retarget_lanes":3,"scene_edges":8,"velocity_error_pt_s":1.5,"why":["tracks","scroll"]})"));
  EXPECT_EQ(frames[1]["k"], 1);
  EXPECT_EQ(frames[1]["tk"], nlohmann::json::parse(R"([[1,"frame",0],[1,"scale",1],[2,"opacity",0],["node:7","frame",0]])"));
  EXPECT_EQ(frames[1]["ev"], nlohmann::json::parse(R"(["tap 0/1"])"));
  for (const char* once : {"k", "tk", "ev", "retarget"}) EXPECT_FALSE(frames[2].contains(once)) << once;
  EXPECT_EQ(frames[2]["quality"]["retarget_lanes"], 0) << "the counters were taken";
  EXPECT_EQ(frames[2]["quality"]["why"], nlohmann::json::array());
  EXPECT_EQ(frames[2]["ai"], nlohmann::json::parse("[[2,0.0,0.0,5.0,5.0,20,0]]")) << "gone while motion is suppressed";
  EXPECT_FALSE(frames[3].contains("ai"));
  std::filesystem::remove_all(dir);
}

TEST(FrameTracePresents, ALineWaitsForItsPresentTimeUntil32NewerFramesQueueAndTheRestAreWrittenAtClose) {
  const auto dir = trace_folder();
  const auto origin = std::chrono::steady_clock::now();
  auto presents = std::make_shared<ScriptedPresents>();
  ListedWindow window;
  {
    auto trace = Trace::open_clock(dir / "t.jsonl", "wall", 800, 600, 60, 1);
    trace.record_presents(presents, origin);
    for (std::uint64_t n = 1; n <= 40; ++n) {
      // Frame 10's report comes 20 frames late, frame 2's 34 frames late: by then its line is out.
      if (n == 30) presents->reports.emplace_back(10, origin + std::chrono::milliseconds(160));
      if (n == 36) presents->reports.emplace_back(2, origin + std::chrono::milliseconds(32));
      trace.frame(window, FrameInfo{std::nullopt, n, true}, static_cast<double>(n), 1);
    }
  }
  const auto frames = frame_lines(dir / "t.jsonl");
  ASSERT_EQ(frames.size(), 40U) << "the unreported rest are written at close";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["t"], static_cast<double>(i + 1)) << "in frame order";
    if (i != 9) EXPECT_FALSE(frames[i].contains("present_ms")) << frames[i];
  }
  EXPECT_EQ(frames[9]["present_ms"], 160.0);
  std::filesystem::remove_all(dir);
}

TEST(FrameTracePresents, PresentTimesIntervalsAndTheirGaps) {
  const auto dir = trace_folder();
  std::filesystem::create_directories(dir);
  const auto origin = std::chrono::steady_clock::now();
  // Frame n presents at 16.5·n ms, except frame 3 (never shown); frame 6 does not follow 5.
  auto presents = std::make_shared<ScriptedPresents>();
  ListedWindow window;
  {
    auto trace = Trace::open_clock(dir / "t.jsonl", "wall", 800, 600, 60, 1);
    trace.record_presents(presents, origin);
    for (std::uint64_t n = 1; n <= 6; ++n) {
      trace.frame(window, FrameInfo{16.0 * static_cast<double>(n), n, n != 6}, 1, 1);
      using Ms = std::chrono::duration<double, std::milli>;
      const auto at = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ms(16.5 * static_cast<double>(n)));
      presents->reports.emplace_back(n, n == 3 ? std::nullopt : std::optional(at));
    }
  }
  const auto frames = frame_lines(dir / "t.jsonl");
  ASSERT_EQ(frames.size(), 6U);
  EXPECT_EQ(frames[0]["present_ms"], 16.5);
  EXPECT_FALSE(frames[0].contains("present_dt_ms"));
  EXPECT_EQ(frames[1]["present_dt_ms"], 16.5);
  EXPECT_TRUE(frames[2]["present_ms"].is_null());
  EXPECT_FALSE(frames[3].contains("present_dt_ms")) << "after a frame that was not presented";
  EXPECT_EQ(frames[4]["present_dt_ms"], 16.5);
  EXPECT_EQ(frames[5]["present_ms"], 99.0);
  EXPECT_FALSE(frames[5].contains("present_dt_ms")) << "not continuous";

  std::ifstream in(dir / "t.jsonl");
  std::stringstream text;
  text << in.rdbuf();
  const auto summary = summarize(text.str());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 6U);
  EXPECT_EQ(summary->presented, 5U);
  EXPECT_EQ(summary->skipped, 1U);
  ASSERT_TRUE(summary->interval);
  EXPECT_EQ(summary->interval->max, 16.5);
  ASSERT_TRUE(summary->lag);
  EXPECT_EQ(summary->lag->max, 3.0);
  EXPECT_EQ(summary->missed, 0U);
  std::filesystem::remove_all(dir);
}

TEST(FrameTracePresents, SummariesOfTracesWithoutPresentTimesAndWithOne) {
  EXPECT_FALSE(summarize("")) << "no header";
  EXPECT_FALSE(summarize("{\"hz\":60.0}\n{\"t\":1.0}\n{\"t\":2.0}\n")) << "no frame line carries present_ms";
  const auto one = summarize("not json\r\n{\"hz\":0}\r\n{\"t\":1,\"present_ms\":5.5}\r\n{\"x\":1}\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->frames, 1U);
  EXPECT_EQ(one->presented, 1U);
  EXPECT_FALSE(one->interval);
  EXPECT_EQ(one->hz, 60.0) << "a header without a positive rate";
  EXPECT_NE(one->text().find("interval none"), std::string::npos) << one->text();
  const auto bunched = summarize("{\"hz\":100.0}\n{\"t\":1,\"present_ms\":1,\"present_dt_ms\":1.5}\n"
                                 "{\"t\":2,\"present_ms\":2,\"present_dt_ms\":15.5}\n{\"t\":3,\"present_ms\":null}\n");
  ASSERT_TRUE(bunched);
  EXPECT_EQ(bunched->bunched, 1U);
  EXPECT_EQ(bunched->missed, 1U) << "over one and a half periods of 100 Hz";
  EXPECT_EQ(bunched->skipped, 1U);
}

TEST(FrameTracePresents, TheCloseTellsTheSurfacesStatisticsAndTheAppsLine) {
  frame::surface_stats::SurfaceStats stats;
  stats.label = "main";
  stats.rates = {60, 2, 59, 1, 1, 2, 3, 120, 4};
  stats.totals = {600, 20, 590, 10, 5, 6, 7, 1200, 40};
  stats.pacing.tag = frame::surface_stats::Pacing::Tag::DisplayLink;
  EXPECT_EQ(frames_line(stats),
            "main: 60 redraws/s (2 unpaced), 59 presents/s, 6 failed acquires/s (occluded 1, timeout 2, outdated 3), 1 "
            "skipped/s, 120 loop turns/s (4 wakes); totals 590 presents, 18 failed, 10 skipped; pacing: display link");

  const auto dir = trace_folder();
  ::testing::internal::CaptureStderr();
  {
    auto trace = Trace::open_clock(dir / "t.jsonl", "wall", 800, 600, 60, 1);
    trace.record_surface(frame::surface_stats::make_stats(), [] { return std::string("12 rows"); });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kivra: frames : 0 redraws/s"), std::string::npos) << err;
  EXPECT_NE(err.find("\nkivra: app 12 rows\n"), std::string::npos) << err;
  std::filesystem::remove_all(dir);
}

// A trace passes over the records that read as they did for the line before. Over a run of
// changes between frames, each followed by a frame at rest, its lines are those of a trace that
// compares every record in full, line for line.
TEST(FrameTrace, PassingOverUnchangedRecordsWritesTheLinesOfFullComparisons) {
  struct Change {
    const char* what;
    std::function<void(ListedWindow&, Trace&)> make;
  };
  const auto row = [](std::string path, std::string key, float y, std::size_t parent) {
    return traced_element(std::move(path), std::move(key), {10, y, 240, 28}, parent);
  };
  std::vector<reads::ElementRecord> start{traced_element("0", "list", {0, 0, 300, 400}), row("0/0", "header", 0, 0),
                                          row("0/1", "row-0", 32, 0), row("0/2", "row-1", 64, 0),
                                          row("0/3", "row-2", 96, 0), traced_element("0/3/0", std::nullopt, {12, 98, 60, 20}, 4)};
  start[3].text = "Row one";
  const std::vector<reads::ElementRecord> tail(start.begin() + 4, start.end());
  const std::vector<Change> changes{
      {"nothing", [](ListedWindow&, Trace&) {}},
      {"a box", [](ListedWindow& w, Trace&) { w.elements[2].rect[1] += 3.5F; }},
      {"a layout box", [](ListedWindow& w, Trace&) { w.elements[2].target[2] = 44.0F; }},
      {"a text", [](ListedWindow& w, Trace&) { w.elements[3].text = "Row one, edited"; }},
      {"a display name", [](ListedWindow& w, Trace&) { w.elements[3].name = "First row"; }},
      {"an opacity", [](ListedWindow& w, Trace&) { w.elements[4].opacity = 0.25F; }},
      {"a scroll offset", [](ListedWindow& w, Trace&) {
         for (std::size_t k = 1; k < w.elements.size(); ++k) w.elements[k].scroll = {0, -12.5F};
       }},
      {"the scroll offset back at zero", [](ListedWindow& w, Trace&) {
         for (reads::ElementRecord& e : w.elements) e.scroll = {};
       }},
      {"a row vanishing", [](ListedWindow& w, Trace&) { w.elements.resize(4); }},
      {"the row returning", [&](ListedWindow& w, Trace&) { w.elements.insert(w.elements.end(), tail.begin(), tail.end()); }},
      {"a scale", [](ListedWindow& w, Trace&) { w.elements[1].scale = 1.5F; }},
      {"a press", [](ListedWindow& w, Trace&) { w.pressed = true; }},
      {"the press ending", [](ListedWindow& w, Trace&) { w.pressed = false; }},
      {"two rows changing places", [](ListedWindow& w, Trace&) { std::swap(w.elements[2], w.elements[3]); }},
      {"every element traced", [](ListedWindow&, Trace& t) { t.all_elements = true; }},
      {"motion suppressed", [](ListedWindow& w, Trace&) { w.suppressed = true; }},
      {"a row vanishing while motion is suppressed", [](ListedWindow& w, Trace&) { w.elements.resize(4); }},
      {"motion back and the row returning", [&](ListedWindow& w, Trace&) {
         w.suppressed = false;
         w.elements.insert(w.elements.end(), tail.begin(), tail.end());
       }},
      {"a record listed twice", [](ListedWindow& w, Trace&) { w.elements.push_back(w.elements[2]); }},
      {"the second listing of it gone", [](ListedWindow& w, Trace&) { w.elements.pop_back(); }},
      {"keyed elements only again", [](ListedWindow&, Trace& t) { t.all_elements = false; }},
  };
  const auto dir = trace_folder();
  const auto run = [&](bool shortcuts) {
    const auto path = dir / (shortcuts ? "shortcuts.jsonl" : "full.jsonl");
    ListedWindow window;
    window.elements = start;
    {
      auto trace = Trace::open(path, 800, 600, 60, 2);
      trace.shortcuts = shortcuts;
      double t = 0;
      trace.frame(window, std::nullopt, t, 1);
      for (const Change& change : changes) {
        change.make(window, trace);
        trace.frame(window, std::nullopt, t += 16.7, 1);
        trace.frame(window, std::nullopt, t += 16.7, 1);
      }
    }
    return trace_lines(path);
  };
  const auto passing = run(true);
  const auto full = run(false);
  ASSERT_EQ(passing.size(), 2 + 2 * changes.size());
  ASSERT_EQ(full.size(), passing.size());
  EXPECT_EQ(passing[1], full[1]) << "the first line";
  for (std::size_t k = 0; k < changes.size(); ++k) {
    EXPECT_EQ(passing[2 + 2 * k], full[2 + 2 * k]) << changes[k].what;
    EXPECT_EQ(passing[3 + 2 * k], full[3 + 2 * k]) << changes[k].what << ", the frame after";
  }
  std::filesystem::remove_all(dir);
}

TEST(FrameTrace, AFailedWriteIsToldOnceAndTheRunGoesOn) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ListedWindow window;
  window.elements = {traced_element("0", "card", {0, 0, 10, 10})};
  ::testing::internal::CaptureStderr();
  {
    auto trace = Trace::open("/dev/full", 800, 600, 60, 1);
    for (int i = 0; i < 200; ++i) trace.frame(window, std::nullopt, i, 1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kivra: /dev/full: No space left on device\n");
}

TEST(FrameTraceDeathTest, AFileThatCannotBeMadeEndsTheRunWithItsReason) {
  const auto dir = trace_folder();
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "plain") << "x";
  EXPECT_EXIT((void)Trace::open(dir / "plain" / "t.jsonl", 10, 10, 60, 1), ::testing::ExitedWithCode(2),
              "plain/t.jsonl: Not a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivra::tooling::trace
