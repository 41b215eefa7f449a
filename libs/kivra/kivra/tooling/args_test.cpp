#include "kivra/tooling/args.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kivra/app/app.hpp"

namespace kivra::tooling::args {
namespace {

using windows::CropRect;
using windows::KeysCorner;
using windows::KeysTheme;
using windows::ScrollBars;

Args parse(std::vector<std::string> list) { return Args::parse_from(list); }

std::string joined(const std::vector<std::string>& list) {
  std::string name;
  for (const auto& a : list) name += (name.empty() ? "" : " ") + a;
  return name.empty() ? "(nothing)" : name;
}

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
      {{"--duration", "auto"}, RunMode::headless},
      {{"--out", "d"}, RunMode::headless},
      {{"--snap", "s.png"}, RunMode::headless},
      {{"--native", "--snap", "s.png"}, RunMode::headless},
      {{"--tree", "t.json"}, RunMode::headless},
      {{"--native", "--video", "v.mp4"}, RunMode::headless},
      {{"--strip", "tiles.png"}, RunMode::headless},
      {{"--list-scenes"}, RunMode::headless},
      {{"--first-pixels"}, RunMode::headless},
      {{"--list-windows"}, RunMode::list_windows},
      {{"--desktop", "back.png"}, RunMode::window_runner},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::run_mode(parse(c.args), false), c.mode) << joined(c.args);
  }
  EXPECT_EQ(app::run_mode(parse({"--snap", "s.png"}), true), app::RunMode::window_runner) << "further windows";
}

TEST(ToolingArgs, ValuesAndTheArgumentsThatAreNotOptions) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Args&)> check;
  };
  const Case cases[] = {
      {{},
       [](const Args& a) {
         EXPECT_EQ(a.fps, 60.0);
         EXPECT_EQ(a.start, 0.0);
         EXPECT_EQ(a.every, 1U);
         EXPECT_EQ(a.cols, 10U);
         EXPECT_EQ(a.keys_theme, KeysTheme::auto_);
         EXPECT_FALSE(a.snap || a.scene || a.playground || a.variant || a.crop_key || a.at || a.at_mark ||
                      a.start_mark || a.size || a.scale || a.theme || a.scroll_bars || a.script || a.frames ||
                      a.out || a.video || a.duration || a.keys || a.desktop || a.strip || a.tree || a.trace ||
                      a.window);
         EXPECT_FALSE(a.whole_window || a.pointer || a.trace_all || a.native || a.first_pixels || a.list_windows ||
                      a.list_scenes || a.chrome);
         EXPECT_TRUE(a.crop_rects.empty());
       }},
      {{"--snap", "--frames"}, [](const Args& a) { EXPECT_EQ(a.snap, "--frames"); }},
      {{"--keys", "--snap", "s.png"},
       [](const Args& a) {
         EXPECT_EQ(a.keys, KeysCorner::bottom_left);
         EXPECT_EQ(a.snap, "s.png");
       }},
      {{"--keys", "top"}, [](const Args& a) { EXPECT_EQ(a.keys, KeysCorner::top); }},
      {{"--keys"}, [](const Args& a) { EXPECT_EQ(a.keys, KeysCorner::bottom_left); }},
      {{"--keys", "nope"}, [](const Args& a) { EXPECT_EQ(a.keys, KeysCorner::bottom_left); }},
      {{"--playground", "--snap", "x"},
       [](const Args& a) {
         EXPECT_EQ(a.playground, windows::Playground{});
         EXPECT_EQ(a.snap, "x");
       }},
      {{"--playground", "cards"}, [](const Args& a) { EXPECT_EQ(a.playground->story, "cards"); }},
      {{"--playground", "-"}, [](const Args& a) { EXPECT_EQ(a.playground->story, "-"); }},
      {{"--snap", "s", "--crop", "5"}, [](const Args& a) { EXPECT_EQ(a.crop_key, "5"); }},
      {{"--crop", "0,0,10,10", "--crop", " 1, 1 ,2,2"},
       [](const Args& a) { EXPECT_EQ(a.crop_rects, (std::vector<CropRect>{{0, 0, 10, 10}, {1, 1, 2, 2}})); }},
      {{"--at", "mark:"},
       [](const Args& a) {
         EXPECT_EQ(a.at_mark, "");
         EXPECT_FALSE(a.at);
       }},
      {{"--at", "2", "--at", "mark:end"},
       [](const Args& a) {
         EXPECT_EQ(a.at_mark, "end");
         EXPECT_FALSE(a.at);
       }},
      {{"--at", "mark:end", "--at", "2"},
       [](const Args& a) {
         EXPECT_EQ(a.at, 2.0);
         EXPECT_FALSE(a.at_mark);
       }},
      {{"--start", "0.5", "--start", "mark:intro+1"},
       [](const Args& a) {
         EXPECT_EQ(a.start_mark, "intro+1");
         EXPECT_EQ(a.start, 0.5) << "a mark leaves the number as it was";
       }},
      {{"--frames", "-3"}, [](const Args& a) { EXPECT_EQ(a.frames, 0U); }},
      {{"--frames", "nan"}, [](const Args& a) { EXPECT_EQ(a.frames, 0U); }},
      {{"--frames", "1e30"}, [](const Args& a) { EXPECT_EQ(a.frames, std::numeric_limits<std::uint32_t>::max()); }},
      {{"--frames", " +7.9 "}, [](const Args& a) { EXPECT_EQ(a.frames, 7U); }},
      {{"--every", "0", "--cols", "0.5"},
       [](const Args& a) {
         EXPECT_EQ(a.every, 1U);
         EXPECT_EQ(a.cols, 1U);
       }},
      {{"--fps", "0", "--duration", "auto"},
       [](const Args& a) {
         EXPECT_EQ(a.fps, 0.0) << "kept as given";
         EXPECT_EQ(a.duration, windows::Duration{windows::DurationAuto{}});
       }},
      {{"--duration", "1.5"}, [](const Args& a) { EXPECT_EQ(a.duration, windows::Duration{1.5}); }},
      {{"--size", "1200 x 800"}, [](const Args& a) { EXPECT_EQ(a.size, (std::pair{1200.0F, 800.0F})); }},
      {{"--scale", " 3 "}, [](const Args& a) { EXPECT_EQ(a.scale, 3.0F); }},
      {{"--scroll-bars", "auto"}, [](const Args& a) { EXPECT_EQ(a.scroll_bars, ScrollBars::automatic); }},
      {{"--scroll-bars", " when-scrolling"}, [](const Args& a) { EXPECT_EQ(a.scroll_bars, ScrollBars::when_scrolling); }},
      {{"--keys-theme", "dark", "--theme", "Light"},
       [](const Args& a) {
         EXPECT_EQ(a.keys_theme, KeysTheme::dark);
         EXPECT_EQ(a.theme, "Light");
       }},
      {{"--playground", "--variant", "2", "--snap", "s", "--whole-window", "--pointer", "--trace-all", "--chrome"},
       [](const Args& a) {
         EXPECT_EQ(a.variant, "2");
         EXPECT_TRUE(a.whole_window && a.pointer && a.trace_all && a.chrome);
       }},
      {{"--desktop", "b.png", "--tree", "t.json", "--window", "hud"},
       [](const Args& a) {
         EXPECT_EQ(a.desktop, "b.png");
         EXPECT_EQ(a.tree, "t.json");
         EXPECT_EQ(a.window, "hud");
       }},
      {{"--snap=s.png", ""}, [](const Args& a) { EXPECT_FALSE(a.snap); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    c.check(parse(c.args));
  }
}

TEST(ToolingArgs, TheNumberReader) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1", 1.0},          {" +2.5e1 ", 25.0}, {"-0.5", -0.5},  {".5", 0.5},     {"5.", 5.0},
      {"INF", inf},        {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0},
      {"0x10", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"1e", std::nullopt},
      {"+-1", std::nullopt},  {"nan(1)", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
  ASSERT_TRUE(read_number("NaN"));
  EXPECT_TRUE(std::isnan(*read_number("NaN")));
  EXPECT_EQ(read_number_f32("1e39"), std::numeric_limits<float>::infinity()) << "beyond a float";
}

// Runs a parse whose standard output goes to standard error, so that the death test's pattern
// over standard error also shows that nothing was written to standard output.
void parse_in_child(const std::vector<std::string>& list) {
  ::dup2(2, 1);
  (void)parse(list);
  std::_Exit(100);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(ToolingArgs, MalformedOptionsEndWithTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--fps"}, "--fps needs a value"},
      {{"--snap", "s", "--crop"}, "--crop needs a value"},
      {{"--frames", "abc"}, "not a number: abc"},
      {{"--at", "mark"}, "not a number: mark"},
      {{"--crop", "1,2,3"}, "--crop is x,y,w,h in points, or an element's key or path"},
      {{"--crop", "1,2,3,x"}, "--crop is x,y,w,h in points, or an element's key or path"},
      {{"--size", "0x5"}, "--size is WxH, both above 0: 0x5"},
      {{"--size", "12"}, "--size is WxH, both above 0: 12"},
      {{"--size", "infx5"}, "--size is WxH, both above 0: infx5"},
      {{"--scale", "0"}, "--scale is a number above 0: 0"},
      {{"--scale", "inf"}, "--scale is a number above 0: inf"},
      {{"--scroll-bars", "never"}, "--scroll-bars is when-scrolling, always or automatic: never"},
      {{"--keys-theme", "Auto"}, "--keys-theme is auto, light or dark"},
      {{"--hot"}, "live editing requires the kivra/hot feature; use scripts/kivra-dev"},
      {{"--snap-on-patch"}, "live editing requires the kivra/hot feature; use scripts/kivra-dev"},
      {{"--variant", "2", "--crop", "k"}, "--variant needs --playground"},
      {{"--crop", "k"}, "--crop KEY needs --snap"},
      {{"--whole-window", "--snap", "s"}, "--whole-window needs --playground and --snap"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(parse_in_child(c.args), ::testing::ExitedWithCode(2), "^" + escaped(c.message) + "\n$")
        << joined(c.args);
  }
  const std::string help = help_text();
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 48);
  EXPECT_TRUE(help.starts_with("usage: <app> [window]\n  --snap out.png "));
  EXPECT_TRUE(help.ends_with("\n  other arguments are passed to the app (kivra::tooling::extra_args)"));
  for (const char* flag : {"-h", "--help"}) {
    EXPECT_EXIT(parse_in_child({"--frames", "2", flag, "--fps"}), ::testing::ExitedWithCode(0),
                "^" + escaped(help) + "\n$");
  }
}

TEST(ToolingArgsDeathTest, TheFirstParseKeepsTheLeftovers) {
  // The slot is process-wide, so the parses run in a child of their own.
  auto twice = [] {
    (void)parse({"app", "--snap=s.png", "--keys", "nope", ""});
    (void)parse({"other"});
    const bool kept = extra_args() == std::vector<std::string>{"app", "--snap=s.png", "nope", ""};
    std::_Exit(kept ? 0 : 1);
  };
  EXPECT_EXIT(twice(), ::testing::ExitedWithCode(0), "");
}

TEST(ToolingSizes, APixelSizeBecomesPointsAtTheScale) {
  EXPECT_EQ(app::tooling_size_points({1200, 800}, 3.0f), (app::SizePoints{400.0f, 800.0f / 3.0f}));
  EXPECT_EQ(app::tooling_size_points({1200, 800}, std::nullopt), (app::SizePoints{600, 400}));
}

}  // namespace
}  // namespace kivra::tooling::args
