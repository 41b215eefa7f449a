#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivra/motion_gate/evidence.hpp"
#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate {
namespace {

using check::testing::RecordingBuilder;

TEST(MotionEvidence, Asks) {
  const auto dump = [](std::string_view v) { return gate::dump_ask(v, ""); };
  ASSERT_TRUE(dump("|"));
  EXPECT_EQ(dump("|")->pattern, "");
  EXPECT_EQ(dump("|")->from, 0U);
  EXPECT_EQ(dump("|")->to, UINT64_MAX);
  ASSERT_TRUE(dump("|list|10|20"));
  EXPECT_EQ(dump("|list|10|20")->pattern, "list");
  EXPECT_EQ(dump("|list|+10|20")->from, 10U);
  EXPECT_EQ(dump("|list|10|20")->to, 20U);
  EXPECT_EQ(dump("|list|x|-1")->from, 0U);
  EXPECT_EQ(dump("|list|x|-1")->to, UINT64_MAX);
  EXPECT_FALSE(dump("other|list"));
  EXPECT_FALSE(dump("list"));
  EXPECT_TRUE(gate::dump_ask("named|list", "named"));
  ASSERT_TRUE(gate::sheet_ask("|5", ""));
  EXPECT_EQ(gate::sheet_ask("|5", "")->frame, 5U);
  EXPECT_EQ(gate::sheet_ask("|2|row", "")->pattern, "row");
  EXPECT_FALSE(gate::sheet_ask("|x", ""));
  EXPECT_FALSE(gate::sheet_ask("|", ""));
  EXPECT_FALSE(gate::sheet_ask("|99999999999999999999", "")) << "beyond 64 bits";
}

RecordingBuilder dumped() {
  RecordingBuilder rec;
  rec.track("list/row").snap(0, {0, 100, 200, 40}, 1.0F, check::kScrolling).snap(1, {0, 101.5F, 200, 40}, 0.5F, 0);
  rec.track("other").snap(0, {0, 0, 10, 10}, 1.0F, check::kShows);
  check::paint::Paint p;
  p.fill = {1, 0, 0, 1};
  p.radius = 4;
  p.z_order = 3;
  p.allow = 2;
  p.instant = true;
  rec.track("list/row").paint(1, p);
  rec.track("other").paint(0, check::paint::Paint{});
  rec.get().instant = {false, true};
  return rec;
}

TEST(MotionEvidence, Dump) {
  RecordingBuilder rec = dumped();
  EXPECT_EQ(check::evidence::dump(rec.get(), "", 0, UINT64_MAX),
            "list/row\n"
            "     0 [    0.0   100.0  200.0   40.0] vis [   0.0  100.0  200.0   40.0] op 1.000 sc 1.000 10\n"
            "     1 [    0.0   101.5  200.0   40.0] vis [   0.0  101.5  200.0   40.0] op 0.500 sc 1.000 00 INSTANT fill=#ff0000ff "
            "radius=4.0 z=3 intent=0x2 instant\n"
            "other\n"
            "     0 [    0.0     0.0   10.0   10.0] vis [   0.0    0.0   10.0   10.0] op 1.000 sc 1.000 10000000 z=0\n");
  EXPECT_EQ(check::evidence::dump(rec.get(), "list", 1, 2),
            "list/row\n"
            "     1 [    0.0   101.5  200.0   40.0] vis [   0.0  101.5  200.0   40.0] op 0.500 sc 1.000 00 INSTANT fill=#ff0000ff "
            "radius=4.0 z=3 intent=0x2 instant\n");
}

// A 40 × 24 pt view over 12 frames; frames 3 and 4 have a white grid.
RecordingBuilder sheeted() {
  RecordingBuilder rec(40, 24, 60);
  rec.frames(12);
  auto white = std::make_shared<check::raster::Grid>();
  white->cols = 4;
  white->rows = 2;
  std::vector<std::array<float, 4>> colours(8, {1, 1, 1, 1});
  check::raster::pack_oklab(colours, white->cells);
  rec.get().grids.resize(12);
  rec.get().grids[3] = rec.get().grids[4] = white;
  return rec;
}

std::array<int, 3> at(const check::evidence::RgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 3;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

TEST(MotionEvidence, Sheet) {
  RecordingBuilder rec = sheeted();
  const check::evidence::RgbImage nine = check::evidence::sheet(rec.get(), 5, "");
  EXPECT_EQ(nine.width, 16U * 9) << "frames 1 to 9";
  EXPECT_EQ(nine.height, 10U) << "no swatches without a pattern";
  EXPECT_EQ(at(nine, 4 * 16 + 3, 0), (std::array<int, 3>{255, 210, 80})) << "the marked frame's top row";
  EXPECT_EQ(at(nine, 4 * 16 + 3, 3), (std::array<int, 3>{16, 18, 22})) << "frame 5 has no grid";
  EXPECT_EQ(at(nine, 2 * 16 + 3, 3), (std::array<int, 3>{255, 255, 255})) << "frame 3's white grid";
  EXPECT_EQ(at(nine, 2 * 16 + 12, 3), (std::array<int, 3>{16, 18, 22})) << "the gap between panels";
  EXPECT_EQ(check::evidence::sheet(rec.get(), 2, "").width, 16U * 7) << "frames 0 to 6";
  EXPECT_EQ(check::evidence::sheet(rec.get(), 10, "").width, 16U * 6) << "frames 6 to 11";
  // A matching track with a painted fill: one swatch row under its panels, and its outline.
  rec.track("list/row").snap(5, {4, 4, 16, 12});
  check::paint::Paint red;
  red.fill = {1, 0, 0, 1};
  rec.track("list/row").paint(5, red);
  const check::evidence::RgbImage swatched = check::evidence::sheet(rec.get(), 5, "row");
  EXPECT_EQ(swatched.height, 22U);
  EXPECT_EQ(at(swatched, 4 * 16, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(swatched, 3 * 16, 10), (std::array<int, 3>{16, 18, 22})) << "no paint in frame 4";
  EXPECT_EQ(at(swatched, 4 * 16 + 1, 1), (std::array<int, 3>{255, 70, 70})) << "the outline's corner";
}

class MotionEvidenceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("motion-evidence-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("MOTION_GATE_DUMP");
    ::unsetenv("MOTION_GATE_SHEET");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(MotionEvidenceFiles, NamedFromTheStem) {
  RecordingBuilder rec = sheeted();
  rec.track("list/row").snap(5, {4, 4, 16, 12});
  ::setenv("MOTION_GATE_DUMP", "|", 1);
  ::setenv("MOTION_GATE_SHEET", "|5", 1);
  gate::evidence("", rec.get(), dir_ / "s");
  std::ifstream dump(dir_ / "s.dump");
  std::stringstream text;
  text << dump.rdbuf();
  EXPECT_EQ(text.str(), check::evidence::dump(rec.get(), "", 0, UINT64_MAX));
  std::ifstream png(dir_ / "s.sheet.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 26U);
  EXPECT_EQ(bytes[25], 2) << "colour type 2: RGB";
}

TEST_F(MotionEvidenceFiles, FailuresAreReportedAndTheRunGoesOn) {
  RecordingBuilder rec = sheeted();
  // Without a stem the dump goes to standard error and the sheet to the temporary folder, where a
  // planted link is refused.
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string kept = old_tmp != nullptr ? old_tmp : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  std::filesystem::create_symlink(dir_ / "target", dir_ / "motion-gate.sheet.png");
  ::setenv("MOTION_GATE_DUMP", "|", 1);
  ::setenv("MOTION_GATE_SHEET", "|5", 1);
  ::testing::internal::CaptureStderr();
  gate::evidence("", rec.get(), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (old_tmp != nullptr) ::setenv("TMPDIR", kept.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target")) << "the link was not followed";
  EXPECT_NE(err.find("kivra: " + (dir_ / "motion-gate.sheet.png").string() + ": "), std::string::npos) << err;
  // An unwritable folder and a sheet with no frames: one line each.
  RecordingBuilder empty;
  ::testing::internal::CaptureStderr();
  gate::evidence("", empty.get(), dir_ / "missing" / "s");
  const std::string failures = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(failures.find("kivra: " + (dir_ / "missing" / "s.dump").string() + ": "), std::string::npos) << failures;
  EXPECT_NE(failures.find("kivra: " + (dir_ / "missing" / "s.sheet.png").string() + ": "), std::string::npos) << failures;
}

}  // namespace
}  // namespace kivra::motion_gate
