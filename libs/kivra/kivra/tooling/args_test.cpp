#include "kivra/tooling/args.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"

namespace kivra::tooling::args {
namespace {

std::expected<Args, Exit> parse(std::vector<std::string> list) { return Args::parse_from(list); }

TEST(ToolingArgs, TheRunModeFollowsTheOptions) {
  using app::RunMode;
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
  };
  const Case cases[] = {
      {{}, RunMode::normal},
      {{"--scene", "home", "--playground", "--variant", "dark", "--theme", "light"}, RunMode::normal},
      {{"--size", "800x600", "--scale", "2", "--window", "main", "--scroll-bars", "always"}, RunMode::normal},
      {{"--native", "--frames", "3", "--out", "d"}, RunMode::normal},
      {{"--native", "--duration", "2", "--trace", "t.json", "--script", "s.json"}, RunMode::normal},
      {{"--frames", "3"}, RunMode::headless},
      {{"--out", "d"}, RunMode::headless},
      {{"--snap"}, RunMode::headless},
      {{"--native", "--snap"}, RunMode::headless},
      {{"--tree"}, RunMode::headless},
      {{"--native", "--video", "v.mp4"}, RunMode::headless},
      {{"--strip", "tiles"}, RunMode::headless},
      {{"--list-scenes"}, RunMode::headless},
      {{"--first-pixels"}, RunMode::headless},
      {{"--list-windows"}, RunMode::list_windows},
      {{"--desktop"}, RunMode::window_runner},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(parsed) << parsed.error().text;
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(app::run_mode(*parsed, false), c.mode) << name;
  }
  EXPECT_EQ(app::run_mode(*parse({"--snap"}), true), app::RunMode::window_runner) << "further windows";
}

TEST(ToolingArgs, ValuesAndTheArgumentsThatAreNotOptions) {
  auto parsed = parse({"app", "--size=1200x800", "--scale", "3", "--frames", "5", "--", "--snap"});
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(parsed->size, (PixelSize{1200, 800}));
  EXPECT_EQ(parsed->scale, 3.0f);
  EXPECT_EQ(parsed->frames, 5u);
  EXPECT_FALSE(parsed->snap) << "after -- nothing is an option";
  EXPECT_EQ(parsed->rest, (std::vector<std::string>{"app", "--snap"}));
  EXPECT_EQ(rest(), parsed->rest);
}

TEST(ToolingArgs, MalformedOptionsEndWithTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "unexpected argument '--bogus' found"},
      {{"--frames"}, 2, "a value is required for '--frames'"},
      {{"--frames", "many"}, 2, "invalid value 'many' for '--frames'"},
      {{"--size", "1200"}, 2, "invalid value '1200' for '--size'"},
      {{"--size", "0x10"}, 2, "invalid value '0x10' for '--size'"},
      {{"--scale", "0"}, 2, "invalid value '0' for '--scale'"},
      {{"--scale", "nan"}, 2, "invalid value 'nan' for '--scale'"},
      {{"--snap=yes"}, 2, "unexpected value 'yes' for '--snap'"},
      {{"--help"}, 0, "--list-windows"},
      {{"-h"}, 0, "--list-windows"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed) << c.args.front();
    EXPECT_EQ(parsed.error().status, c.status) << c.args.front();
    EXPECT_NE(parsed.error().text.find(c.says), std::string::npos) << parsed.error().text;
  }
}

TEST(ToolingSizes, APixelSizeBecomesPointsAtTheScale) {
  EXPECT_EQ(app::tooling_size_points({1200, 800}, 3.0f), (app::SizePoints{400.0f, 800.0f / 3.0f}));
  EXPECT_EQ(app::tooling_size_points({1200, 800}, std::nullopt), (app::SizePoints{600, 400}));
}

}  // namespace
}  // namespace kivra::tooling::args
