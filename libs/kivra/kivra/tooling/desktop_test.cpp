#include "kivra/tooling/desktop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/json_tree.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/chrome.hpp"
#include "support/temp_dir.hpp"

namespace kivra::tooling {
namespace {

using desktop::displays::Display;

desktop::displays::VirtualDesktop desk_of(std::vector<std::string> arguments, const char* script) {
  const auto parsed = script ? base::json::parse(script) : base::json::Result<base::json::Value>(base::json::Value());
  return desktop(args::Args::parse_from(arguments), script ? &*parsed : nullptr);
}

// The start of a PNG file of that size: its signature and header chunk are all a backdrop's size
// is read from.
void write_png_header(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  }
  bytes += std::string("\x08\x06\0\0\0", 5);
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(VirtualDesktop, DisplaysFromTheScriptOrTheDefault) {
  support::TempDir dir;
  const auto backdrop = (dir.path() / "back.png").string();
  write_png_header(backdrop, 3000, 2000);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* script;
    std::vector<Display> displays;
  };
  const Case cases[] = {
      {"no script", {}, nullptr, {{0, 0, 960, 540, 2, 1, true}}},
      {"a script without displays", {"--scale", "1"}, R"({"events":[]})", {{0, 0, 1920, 1080, 1, 1, true}}},
      {"a script that is an array", {}, "[]", {{0, 0, 960, 540, 2, 1, true}}},
      {"a backdrop", {"--desktop", backdrop}, nullptr, {{0, 0, 1500, 1000, 2, 1, true}}},
      {"a backdrop and --size", {"--desktop", backdrop, "--size", "800x600"}, nullptr, {{0, 0, 800, 600, 2, 1, true}}},
      {"displays",
       {"--scale", "3"},
       R"({"displays":[{"frame":[0,0,800,600]},{"frame":[800,0,640,480.5],"scale":1,"id":7.5,"primary":true},
                       {"frame":[-10,0,1,1],"scale":null,"id":9,"primary":1}]})",
       {{0, 0, 800, 600, 3, 1, false}, {800, 0, 640, 480.5, 1, 2, true}, {-10, 0, 1, 1, 3, 9, false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk_of(c.args, c.script).displays, c.displays) << c.name;
  }
  const auto pointed = desk_of({}, R"({"pointer":[3,4.5]})");
  ASSERT_TRUE(pointed.pointer);
  EXPECT_EQ(*pointed.pointer, (desktop::displays::Pointer{3, 4.5}));
  EXPECT_EQ(desk_of({}, R"({"displays":[{"frame":[0,0,1,1]},{"frame":[0,0,1,1],"primary":true,"scale":5}]})").primary().scale, 5);
}

// A at (0, 0), 1440 x 900 points at scale 2; B at (1440, 0), 1920 x 1080 at scale 1.
desktop::displays::VirtualDesktop mixed_scale_displays() {
  return {{{0, 0, 1440, 900, 2, 1, true}, {1440, 0, 1920, 1080, 1, 2, false}}, std::nullopt};
}

TEST(VirtualDesktop, PixelPositionsLieOnTheDisplayThatHoldsThemInBothSpaces) {
  const auto desk = mixed_scale_displays();
  struct Case {
    const char* name;
    std::array<std::int32_t, 2> pixel;
    std::uint32_t display;
    std::array<float, 2> points;
  };
  const Case cases[] = {
      // In both pixel frames, but only B holds it as points.
      {"both pixel frames", {2000, 100}, 2, {2000, 100}},
      {"inside A", {100, 100}, 1, {50, 50}},
      // Outside every display: the primary one, extrapolated from its origin.
      {"outside", {-200, 4000}, 1, {-100, 2000}},
      {"B's pixel frame only", {3000, 1000}, 2, {3000, 1000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk.display_at(c.pixel).id, c.display) << c.name;
    EXPECT_EQ(desk.to_points(c.pixel[0], c.pixel[1]), c.points) << c.name;
  }
  EXPECT_EQ(desk.open_at(std::array<std::int32_t, 2>{2000, 100}, {400, 300}), (std::array<float, 4>{2000, 100, 400, 300}));
  const desktop::displays::VirtualDesktop odd{{{0, 0, 1441, 900, 2, 1, true}}, std::nullopt};
  EXPECT_EQ(odd.open_at({400, 300}), (std::array<float, 4>{521, 300, 400, 300}));
  EXPECT_EQ(desk.descriptions()[1], (desktop::displays::DisplayDescription{"headless", 1440, 0, 1920, 1080, 1, false}));
  EXPECT_EQ(desk.descriptions()[0], (desktop::displays::DisplayDescription{"headless", 0, 0, 2880, 1800, 2, true}));
}

TEST(VirtualDesktop, APlacementRequestChoosesTheDisplayAndTheRule) {
  using namespace desktop::displays;
  using overlay::placement::Anchored;
  using overlay::placement::At;
  using overlay::placement::Fill;
  auto desk = mixed_scale_displays();
  struct Case {
    const char* name;
    PlaceRequest request;
    std::array<float, 2> size;
    VirtualDesktop::Spot spot;
  };
  const Case cases[] = {
      {"fill on B", {std::uint32_t{2}, Fill{}}, {300, 200}, {2, {1440, 0, 1920, 1080}}},
      {"anchored right", {{}, Anchored{2, false, 0, 20}}, {300, 200}, {1, {1120, 0, 300, 200}}},
      {"anchored left at the bottom", {{}, Anchored{0, true, 10, 20}}, {300, 200}, {1, {20, 690, 300, 200}}},
      {"anchored centre on B", {std::uint32_t{2}, Anchored{1, false, 5, 99}}, {320, 200}, {2, {2240, 5, 320, 200}}},
      {"an explicit frame", {std::uint32_t{2}, At{10, 20, 0, 50}}, {300, 200}, {2, {1450, 20, 1, 50}}},
      {"no rule: top centre", {}, {400, 100}, {1, {520, 0, 400, 100}}},
      {"a 0 x 0 window", {}, {0, 0}, {1, {719.5F, 0, 1, 1}}},
      {"an unknown id, no pointer", {std::uint32_t{9}, Fill{}}, {1, 1}, {1, {0, 0, 1440, 900}}},
      {"under no pointer", {UnderPointer{}, Fill{}}, {1, 1}, {1, {0, 0, 1440, 900}}},
  };
  for (const auto& c : cases) EXPECT_EQ(desk.place(c.request, c.size[0], c.size[1]), c.spot) << c.name;
  desk.pointer = Pointer{2000, 50};
  EXPECT_EQ(desk.place({UnderPointer{}, Fill{}}, 1, 1).display, 2U);
  EXPECT_EQ(desk.place({std::uint32_t{9}, Fill{}}, 1, 1).display, 1U) << "an unknown id does not follow the pointer unasked";
}

void desk_in_child(std::vector<std::string> arguments, const char* script) {
  ::dup2(2, 1);
  (void)desk_of(std::move(arguments), script);
  std::_Exit(100);
}

TEST(VirtualDesktop, RefusalsNameTheDisplay) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {R"({"displays":[{"frame":[0,0,0,800]}]})", "script: display 0 needs \"frame\": \\[x, y, width, height\\]"},
      {R"({"displays":[{"frame":[0,0,1,1]},{"frame":[0,0,1]}]})", "script: display 1 needs \"frame\": \\[x, y, width, height\\]"},
      {R"({"displays":[{"frame":[0,0,1,1],"scale":0}]})", "script: display 0 \"scale\" must be a number above 0"},
      {R"({"displays":[{"frame":[0,0,1,1],"scale":"x"}]})", "script: display 0 \"scale\" must be a number above 0"},
      {R"({"displays":{}})", "script: \"displays\" must be an array"},
      {R"({"displays":[]})", "script: \"displays\" is empty"},
      {R"({"pointer":[1]})", "script: \"pointer\" must be \\[x, y\\]"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(desk_in_child({}, c.script), ::testing::ExitedWithCode(2), std::string("^") + c.message + "\n$")
        << c.script;
  }
  EXPECT_EXIT(desk_in_child({"--desktop", "/nonexistent/back.png"}, nullptr), ::testing::ExitedWithCode(2),
              "^/nonexistent/back\\.png: No such file or directory\n$");
}

TEST(TrafficLights, TheChromeModel) {
  const Chrome standard{std::nullopt, true};
  EXPECT_EQ(standard.titlebar_inset(), 67);
  EXPECT_EQ(standard.traffic_light_rects(),
            (std::array<ChromeRect, 3>{ChromeRect{7, 6, 14, 14}, {30, 6, 14, 14}, {53, 6, 14, 14}}));
  const Chrome custom{TrafficLightOrigin{10, 10}, false};
  EXPECT_EQ(custom.titlebar_inset(), 70);
  EXPECT_EQ(custom.traffic_light_rects()->at(2), (ChromeRect{56, 10, 14, 14}));
  EXPECT_EQ(custom.traffic_light_rects()->at(1).x, 33);
  EXPECT_EQ(Chrome{}.titlebar_inset(), 0);
  EXPECT_FALSE(Chrome{}.traffic_light_rects());
}

TEST(TrafficLights, PaintedAtTheScaleWithAlphaKept) {
  const auto lights = *Chrome{std::nullopt, true}.traffic_light_rects();
  const std::uint32_t w = 200;
  const std::uint32_t h = 80;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 100;
    pixels[i + 1] = 100;
    pixels[i + 2] = 100;
    pixels[i + 3] = 77;
  }
  headless::paint_traffic_lights(pixels, w, h, lights, 2);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return std::array<int, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  };
  EXPECT_EQ(at(28, 26), (std::array<int, 4>{255, 95, 87, 77}));
  EXPECT_EQ(at(74, 26), (std::array<int, 4>{254, 188, 46, 77}));
  EXPECT_EQ(at(6, 4), (std::array<int, 4>{20, 180, 224, 77})) << "the zone's top-left corner";
  EXPECT_EQ(at(142, 30), (std::array<int, 4>{20, 180, 224, 77})) << "its right column";
  EXPECT_EQ(at(100, 60), (std::array<int, 4>{100, 100, 100, 77})) << "outside";
  std::fill(pixels.begin(), pixels.end(), 255);
  headless::paint_traffic_lights(pixels, w, h, lights, 2);
  EXPECT_EQ(at(6, 4), (std::array<int, 4>{51, 211, 255, 255})) << "blue capped at 255";
  std::vector<std::uint8_t> tiny(3 * 5 * 4, 0);
  headless::paint_traffic_lights(tiny, 3, 5, lights, 2);  // smaller than the zone: nothing written outside
  SUCCEED();
}

}  // namespace
}  // namespace kivra::tooling
