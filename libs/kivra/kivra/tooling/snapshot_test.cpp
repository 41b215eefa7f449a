#include "kivra/tooling/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/tooling/headless.hpp"

namespace kivra::tooling::trace {
namespace {

using base::json::Value;

std::string sorted(const Value& v) { return base::json::to_text(v, base::json::Style::compact, base::json::KeyOrder::sorted); }

reads::ElementRecord at_rest() {
  reads::ElementRecord e;
  e.path = "card";
  e.key = "card";
  e.role = "group";
  e.rect = {1.234F, 2, 30, 40};
  e.target = e.rect;
  e.opacity = 0.12345F;
  e.fill = color::Color{1, 0, 0, 1};
  return e;
}

// A runtime with nothing in it but what a test sets.
struct FakeReads final : reads::RuntimeReads {
  std::vector<reads::ElementRecord> elements;
  std::map<std::string, reads::PlayerState> videos;
  std::vector<reads::ElementRecord> listing() const override { return elements; }
  std::optional<std::array<float, 2>> element_point(std::string_view) const override { return std::nullopt; }
  double anim_time() const override { return 0.25; }
  std::array<float, 2> viewport() const override { return {300, 200}; }
  float scale() const override { return 2; }
  bool dark_system() const override { return true; }
  bool reduced_motion() const override { return false; }
  float time_scale() const override { return 1; }
  bool animating() const override { return false; }
  std::vector<std::string> warnings() const override { return {}; }
  std::optional<Value> popup_menu() const override { return std::nullopt; }
  std::optional<Value> file_dialog() const override { return std::nullopt; }
  std::optional<std::string> title() const override { return std::nullopt; }
  std::optional<reads::Tooltip> tooltip() const override { return std::nullopt; }
  Value accessibility() const override { return Value::object({{"role", "window"}}); }
  std::map<std::string, reads::PlayerState> players() const override { return videos; }
  std::vector<std::tuple<std::string, std::string, bool>> animated() const override { return {}; }
  std::size_t instances() const override { return 0; }
  std::size_t layout_nodes() const override { return 0; }
  std::uint64_t glyphs() const override { return 0; }
};

TEST(UiSnapshot, ElementObjectsCarryOnlyWhatApplies) {
  struct Row {
    const char* name;
    void (*change)(reads::ElementRecord&);
    const char* has;      // a member that must be there, or ""
    const char* lacks;    // one that must not
  };
  const Row rows[] = {
      {"at rest", [](reads::ElementRecord&) {}, "", "target"},
      {"target within 0.01", [](reads::ElementRecord& e) { e.target[0] += 0.005F; }, "", "target"},
      {"target further", [](reads::ElementRecord& e) { e.target[0] += 0.5F; }, "target", ""},
      {"hover at 0.001", [](reads::ElementRecord& e) { e.hover = 0.001F; }, "", "hover"},
      {"pressed", [](reads::ElementRecord& e) { e.press = 0.5F; }, "press", ""},
      {"exiting", [](reads::ElementRecord& e) { e.exiting = true; }, "exiting", "moving"},
      {"secure", [](reads::ElementRecord& e) { e.secure = true; e.text = "hunter2"; }, "secure", "text"},
      {"text", [](reads::ElementRecord& e) { e.text = "Save"; }, "text", "secure"},
  };
  for (const Row& row : rows) {
    reads::ElementRecord e = at_rest();
    row.change(e);
    const Value v = element_json(e, nullptr);
    if (*row.has) EXPECT_TRUE(v.contains(row.has)) << row.name;
    if (*row.lacks) EXPECT_FALSE(v.contains(row.lacks)) << row.name;
    for (const char* never : {"moving", "hover", "video"}) {
      if (std::string_view(never) != row.has) EXPECT_FALSE(v.contains(never)) << row.name << " " << never;
    }
  }
  reads::ElementRecord e = at_rest();
  e.loop_phase = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sorted(element_json(e, nullptr)),
            R"({"blur":0.0,"fill":"#ff0000ff","focusVisible":false,"focusable":false,"focused":false,"inert":false,)"
            R"("key":"card","loopPhase":null,"opacity":0.123,"path":"card","rect":[1.23,2.0,30.0,40.0],"role":"group",)"
            R"("scale":1.0})");
}

TEST(UiSnapshot, VideoObjectsNameAFailureOnlyWhenFailed) {
  reads::PlayerState player;
  player.state = reads::PlayerState::State::failed;
  player.error = "no decoder";
  player.time = 1.23456;
  const Value failed = video_json(player);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["error"], "no decoder");
  EXPECT_EQ(failed["time"], 1.235);
  EXPECT_TRUE(failed["duration"].is_null());
  player.state = reads::PlayerState::State::playing;
  EXPECT_FALSE(video_json(player).contains("error"));

  FakeReads runtime;
  runtime.elements.push_back(at_rest());
  runtime.videos["card"] = player;
  EXPECT_EQ(snapshot(runtime, 0.5)["elements"][0]["video"]["state"], "playing");
}

TEST(UiSnapshot, ABareWindowStillHasAccessibilityElementsAndWarnings) {
  const Value v = snapshot(FakeReads{}, 0.5);
  EXPECT_EQ(sorted(v),
            R"({"accessibility":{"role":"window"},"anim_t":0.25,"animating":false,"dark_system":true,"elements":[],)"
            R"("reduced_motion":false,"scale":2.0,"t":0.5,"time_scale":1.0,"viewport":[300.0,200.0],"warnings":[]})");
}

TEST(TrafficLightCheck, ReportsVisibleElementsOverTheLightsZone) {
  EXPECT_EQ(headless::box_text({7, 6, 14, 14}), "[7.0, 6.0, 14.0, 14.0]");
  EXPECT_EQ(headless::box_text({0.125F, 1.005F, 2.5F, 3}), "[0.13, 1.0, 2.5, 3.0]");
  std::vector<reads::ElementRecord> listing(4, at_rest());
  listing[0].rect = {10, 8, 60, 20};
  listing[1].rect = {10, 8, 60, 20};
  listing[1].opacity = 0.005F;  // as good as invisible
  listing[2].rect = {0, 0, 300, 200};
  listing[2].key.reset();  // an unkeyed group
  listing[3].rect = {200, 100, 10, 10};  // clear of the zone
  const auto lines = headless::chrome_lines(Chrome{std::nullopt, true}, listing);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "kivra: chrome: card overlaps the traffic lights at [10.0, 8.0, 60.0, 20.0]",
                       "kivra: chrome: traffic lights at [7.0, 6.0, 14.0, 14.0], 1 overlapping elements"}));
  EXPECT_TRUE(headless::chrome_lines(Chrome{}, listing).empty());
}

TEST(PlaygroundStage, StageKeysAreTheWordAndANumberBelowTwoToThe32) {
  const std::pair<const char*, bool> rows[] = {
      {"playground-stage-0", true},          {"playground-stage-+7", true},
      {"playground-stage-4294967295", true}, {"playground-stage-4294967296", false},
      {"playground-stage-", false},          {"playground-stage-x", false},
      {"playground-stage", false},           {"playground-stage--1", false},
  };
  for (const auto& [key, stage] : rows) EXPECT_EQ(playground::is_stage(key), stage) << key;
}

}  // namespace
}  // namespace kivra::tooling::trace
