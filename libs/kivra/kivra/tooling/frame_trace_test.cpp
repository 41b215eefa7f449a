// The frame trace's file: its header, the delta-encoded element lines and a file that cannot be
// made.

#include "kivra/tooling/frame_trace.hpp"

#include <gtest/gtest.h>

#include <fstream>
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

std::vector<std::string> trace_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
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
