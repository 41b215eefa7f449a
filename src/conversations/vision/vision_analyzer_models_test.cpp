// The frame analyzer on the fixture models: a gallery frame whose name areas carry white labels
// (which the fixture recognisers read as "Anna") and the fixture detector's one face.

#include <gtest/gtest.h>

#include "vision/analyzer.hpp"
#include "vision/frames_test.hpp"
#include "vision/vision_analyzer.hpp"

namespace tavrin::vision::analyzer {
namespace {

const download::VisionModelPaths kFixturePaths = download::model_paths(TAVRIN_VISION_FIXTURES);

RgbImage labelled_gallery() {
  frames_test::Canvas canvas = frames_test::gallery();
  for (const Rect& r : frames_test::kGallery) {
    const int x = static_cast<int>(r.x);
    const int bottom = static_cast<int>(r.y + r.h);
    canvas.fill(x, bottom - 44, 404, 44, {20, 20, 20});
    canvas.fill(x + 10, bottom - 34, 200, 24, {255, 255, 255});
  }
  return canvas.image();
}

TEST(AnalyzerOnTheFixtureModels, ReadsTheTilesNamesAndPrintsTheFace) {
  auto analyzer = VisionAnalyzer::load(kFixturePaths, FrameKind::call_window, true);
  ASSERT_TRUE(analyzer) << analyzer.error().alternate();
  const RgbImage frame = labelled_gallery();
  auto seen = analyzer->analyze(500, frame, FrameKind::call_window);
  ASSERT_TRUE(seen) << seen.error().alternate();
  ASSERT_EQ(seen->tiles.size(), 4u);
  for (const TileObservation& tile : seen->tiles) {
    ASSERT_TRUE(tile.ocr_name) << tile.tile_id;
    EXPECT_EQ(tile.ocr_name->text, "Anna");
    EXPECT_TRUE(tile.camera_on);
  }
  ASSERT_EQ(seen->faces.size(), 1u);
  EXPECT_EQ(seen->faces[0].embedding.size(), 128u);
  if (HasFailure()) frames_test::save_ppm(frame, "fixture_gallery");

  // The app's loader: the import's analyzer (no text) sees the tiles without names, the camera's
  // no tiles at all.
  auto video = load(kFixturePaths, false);
  ASSERT_TRUE(video) << video.error().alternate();
  auto unnamed = (*video)->track_face(0, frame, FrameKind::video);
  ASSERT_TRUE(unnamed) << unnamed.error().alternate();
  ASSERT_EQ(unnamed->tiles.size(), 4u);
  EXPECT_FALSE(unnamed->tiles[0].ocr_name);
  EXPECT_EQ(unnamed->faces.size(), 1u);
  auto camera = (*video)->track_face(100, frame, FrameKind::camera);
  ASSERT_TRUE(camera);
  EXPECT_TRUE(camera->tiles.empty());
  EXPECT_EQ(camera->faces.size(), 1u);

  auto missing = load(download::model_paths("/nonexistent"), true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().alternate().starts_with("could not load YuNet /nonexistent/yunet.onnx")) << missing.error().alternate();
}

}  // namespace
}  // namespace tavrin::vision::analyzer
