// The desktop window's playground: its panel widths kept in the app's preferences, and the
// window's side of the playground made from the app's description.

#include "kivra/app/playground_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/nlohmann_json.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::app {
namespace {

namespace fs = std::filesystem;

class PlaygroundWidths : public ::testing::Test {
 protected:
  support::TempDir dir_;
  support::ScopedEnv prefs_dir_{"KIVRA_PREFS_DIR", dir_.path().string()};
  fs::path file() const { return dir_.path() / "demo" / "prefs.json"; }
  std::string text() const { return fs::exists(file()) ? support::read_file(file()) : std::string("<none>"); }
  playground::widths::Widths widths = prefs_widths("demo");
};

TEST_F(PlaygroundWidths, TheSaverKeepsOnlyWidthsAwayFromTheirDefaults) {
  (*widths.save)(200.3F, 264);
  EXPECT_EQ(text(), "<none>") << "nothing was there, nothing is written";
  (*widths.save)(240, 264);
  EXPECT_EQ(nlohmann::json::parse(text()), nlohmann::json({{"playground_sidebar_w", 240.0}}));
  (*widths.save)(200.3F, 300);
  EXPECT_EQ(nlohmann::json::parse(text()), nlohmann::json({{"playground_side_w", 300.0}}));
  EXPECT_EQ(widths.load(), (std::pair<float, float>{200, 300}));
}

TEST_F(PlaygroundWidths, TheLoaderTakesNumbersOnlyAndLeavesClampingToTheState) {
  fs::create_directories(file().parent_path());
  support::write_file(file(), R"({"playground_sidebar_w": "wide", "playground_side_w": 9000})");
  EXPECT_EQ(widths.load(), (std::pair<float, float>{200, 9000}));
  playground::PlaygroundSpec spec;
  spec.widths = prefs_widths("demo");
  const auto pg = playground::Playground::make(std::move(spec), {}, true);
  EXPECT_EQ(pg->sidebar_w, 200);
  EXPECT_EQ(pg->side_w, 560) << "set_widths clamps what the file held";
}

}  // namespace
}  // namespace kivra::app
