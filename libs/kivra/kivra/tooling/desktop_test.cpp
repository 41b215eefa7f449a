#include "kivra/tooling/desktop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/json_tree.hpp"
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
