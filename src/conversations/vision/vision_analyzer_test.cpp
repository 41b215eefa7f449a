#include "vision/vision_analyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "vision/fakes_test.hpp"
#include "vision/frames_test.hpp"

namespace tavrin::vision::analyzer {
namespace {

using frames_test::Canvas;

const download::VisionModelPaths kPaths = download::model_paths("/models/vision");

// A flat 640 × 360 room with the faces given as (x, y, side, mouth open).
struct FaceAt {
  int x, y, side;
  bool open = false;
};
RgbImage room(const std::vector<FaceAt>& faces) {
  Canvas canvas(640, 360, {120, 110, 100});
  for (const FaceAt& f : faces) canvas.face(f.x, f.y, f.side, f.open);
  return canvas.image();
}

struct Analyzer : ::testing::Test {
  fakes_test::LoaderSetup setup;

  VisionAnalyzer loaded(FrameKind kind, bool read_text) {
    auto analyzer = VisionAnalyzer::load(kPaths, kind, read_text, fakes_test::fake_loader(setup));
    EXPECT_TRUE(analyzer) << analyzer.error().alternate();
    return std::move(*analyzer);
  }
};

TEST_F(Analyzer, LoadsTheTextReaderOnlyWhereNamesAreRead) {
  struct Row {
    FrameKind kind;
    bool read_text;
    std::vector<std::string> log;
  };
  const Row rows[] = {
      {FrameKind::camera, true, {"detector yunet.onnx", "printer sface.onnx"}},
      {FrameKind::camera, false, {"detector yunet.onnx", "printer sface.onnx"}},
      {FrameKind::video, false, {"detector yunet.onnx", "printer sface.onnx"}},
      {FrameKind::call_window, true, {"detector yunet.onnx", "printer sface.onnx", "reader 320x128"}},
      {FrameKind::video, true, {"detector yunet.onnx", "printer sface.onnx", "reader 320x128"}},
  };
  for (const Row& row : rows) {
    setup.log.clear();
    const VisionAnalyzer analyzer = loaded(row.kind, row.read_text);
    EXPECT_EQ(setup.log, row.log) << static_cast<int>(row.kind) << " " << row.read_text;
    EXPECT_EQ(analyzer.reads_text(), row.log.size() == 3);
  }
}

TEST_F(Analyzer, ALoadErrorIsReturnedAsItIsAndDropsWhatLoaded) {
  struct Row {
    const char* fail;
    std::string error;
    int detectors_dropped;
  };
  const Row rows[] = {
      {"detector", "could not load YuNet /models/vision/yunet.onnx", 0},
      {"printer", "could not load SFace /models/vision/sface.onnx", 1},
      {"reader", "TextDetector dimensions must be multiples of 32", 1},
  };
  for (const Row& row : rows) {
    fakes_test::LoaderSetup failing;
    failing.fail = row.fail;
    auto analyzer = VisionAnalyzer::load(kPaths, FrameKind::call_window, true, fakes_test::fake_loader(failing));
    ASSERT_FALSE(analyzer) << row.fail;
    EXPECT_EQ(analyzer.error().alternate(), row.error);
    EXPECT_EQ(*failing.detectors_dropped, row.detectors_dropped) << row.fail;
  }
}

TEST_F(Analyzer, CameraFramesHaveNoTilesAndVideoWithoutTextHasNoNames) {
  const RgbImage gallery = frames_test::gallery().image();
  VisionAnalyzer camera = loaded(FrameKind::camera, true);
  auto seen = camera.analyze(0, gallery, FrameKind::camera);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->tiles.empty());

  VisionAnalyzer video = loaded(FrameKind::video, false);
  seen = video.analyze(40, gallery, FrameKind::video);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->t_ms, 40u);
  ASSERT_EQ(seen->tiles.size(), 4u);
  for (const TileObservation& tile : seen->tiles) EXPECT_FALSE(tile.ocr_name);

  VisionAnalyzer live = loaded(FrameKind::call_window, true);
  seen = live.analyze(0, gallery, FrameKind::call_window);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->tiles.size(), 4u);
  EXPECT_EQ(seen->tiles[3].ocr_name, (OcrName{"Anna Berg", 0.9F}));
  EXPECT_EQ(setup.reader->calls, 4);
}

TEST_F(Analyzer, FacesAreFollowedAsTracks) {
  VisionAnalyzer analyzer = loaded(FrameKind::camera, false);
  const auto frame_at = [&](std::uint64_t t_ms, const std::vector<FaceAt>& faces) {
    auto seen = analyzer.analyze(t_ms, room(faces), FrameKind::camera);
    EXPECT_TRUE(seen) << seen.error().alternate();
    return seen ? *seen : FrameObservation{};
  };

  // Two faces in the first frame: two tracks, each printed once.
  const auto first = frame_at(0, {{60, 60, 120}, {400, 100, 120}});
  ASSERT_EQ(first.faces.size(), 2u);
  EXPECT_EQ(setup.printer->calls, 2);
  EXPECT_EQ(first.faces[0].bbox, (Rect{60, 60, 120, 120}));
  EXPECT_NE(first.faces[0].embedding, first.faces[1].embedding);
  EXPECT_EQ(first.faces[0].lip_motion, 0.0F);
  EXPECT_FALSE(first.faces[0].tile_id);

  // Moved 40 pixels (overlap 0.5) with the mouth open: the same track, its lip motion, no print.
  const auto moved = frame_at(1000, {{100, 60, 120, true}, {400, 100, 120}});
  ASSERT_EQ(moved.faces.size(), 2u);
  EXPECT_EQ(setup.printer->calls, 2);
  EXPECT_EQ(moved.faces[0].embedding, first.faces[0].embedding);
  EXPECT_GT(moved.faces[0].lip_motion, 0.1F);
  EXPECT_EQ(moved.faces[1].lip_motion, 0.0F);

  // 3000 ms after their prints both are printed again.
  const auto refreshed = frame_at(3000, {{100, 60, 120, true}, {400, 100, 120}});
  EXPECT_EQ(setup.printer->calls, 4);
  EXPECT_NE(refreshed.faces[0].embedding, first.faces[0].embedding);

  // A jump below overlap 0.25 starts a new track: a print at once, no lip motion.
  const auto jumped = frame_at(3100, {{190, 60, 120}, {400, 100, 120}});
  EXPECT_EQ(setup.printer->calls, 5);
  EXPECT_EQ(jumped.faces[0].lip_motion, 0.0F);
  EXPECT_EQ(jumped.faces[1].embedding, refreshed.faces[1].embedding);

  // Unseen for 4000 ms a track lives (its lip motion is measured when the face returns with its
  // mouth open); unseen for 4001 ms it is gone, and the face returns as a new track.
  frame_at(7100, {});
  const auto back = frame_at(7100, {{400, 100, 120, true}});
  ASSERT_EQ(back.faces.size(), 1u);
  EXPECT_GT(back.faces[0].lip_motion, 0.1F);
  frame_at(11101, {});
  const auto lost = frame_at(11101, {{400, 100, 120}});
  ASSERT_EQ(lost.faces.size(), 1u);
  EXPECT_EQ(lost.faces[0].lip_motion, 0.0F);
  EXPECT_EQ(lost.faces[0].embedding.back(), static_cast<float>(setup.printer->calls));
}

TEST_F(Analyzer, AFailedPrintFailsANewFaceAndKeepsAKnownOnesPrint) {
  VisionAnalyzer analyzer = loaded(FrameKind::camera, false);
  const auto first = analyzer.analyze(0, room({{60, 60, 120}}), FrameKind::camera);
  ASSERT_TRUE(first);
  setup.printer->fail = true;
  const auto known = analyzer.analyze(5000 - 1000, room({{70, 60, 120}}), FrameKind::camera);
  ASSERT_TRUE(known) << known.error().alternate();
  EXPECT_EQ(known->faces[0].embedding, first->faces[0].embedding);
  const auto fresh = analyzer.analyze(4100, room({{70, 60, 120}, {400, 100, 120}}), FrameKind::camera);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().alternate(), "print failed");

  // A detection error fails the frame too.
  fakes_test::LoaderSetup broken;
  auto failing = VisionAnalyzer::load(kPaths, FrameKind::camera, false, [&] {
    ModelLoader loader = fakes_test::fake_loader(broken);
    loader.load_face_detector = [](const std::filesystem::path&) -> base::Result<std::unique_ptr<FaceFinder>> {
      auto finder = std::make_unique<fakes_test::MarkerFinder>();
      finder->fail = true;
      return finder;
    };
    return loader;
  }());
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->analyze(0, room({}), FrameKind::camera).error().alternate(), "detection failed");
}

TEST_F(Analyzer, AFaceBelongsToTheFirstTileHoldingItsCentreEdgesIncluded) {
  VisionAnalyzer analyzer = loaded(FrameKind::video, false);
  Canvas canvas = frames_test::gallery();
  // Found top to bottom.
  canvas.face(612, 100, 40);  // centre (632, 120): tile 1's right edge
  canvas.face(10, 300, 40);   // in the window's margin
  canvas.face(900, 420, 40);  // inside tile 4
  const RgbImage frame = canvas.image();
  const auto seen = analyzer.analyze(0, frame, FrameKind::video);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->tiles.size(), 4u);
  ASSERT_EQ(seen->faces.size(), 3u);
  EXPECT_EQ(seen->faces[0].tile_id, 1u);
  EXPECT_FALSE(seen->faces[1].tile_id);
  EXPECT_EQ(seen->faces[2].tile_id, 4u);
  if (HasFailure()) frames_test::save_ppm(frame, "faces_in_tiles");
}

TEST_F(Analyzer, EachFrameIsLoggedWithItsCountsAndNoName) {
  VisionAnalyzer analyzer = loaded(FrameKind::call_window, true);
  Canvas canvas = frames_test::gallery();
  canvas.face(900, 420, 40);
  base::log::Capture log("tavrin::vision::analyzer=debug");
  ASSERT_TRUE(analyzer.analyze(1234, canvas.image(), FrameKind::call_window));
  const auto lines = log.find("analysed a frame");
  ASSERT_EQ(lines.size(), 1u);
  const base::log::Event& line = lines[0];
  EXPECT_EQ(line.level, base::log::Level::debug);
  EXPECT_EQ(line.target, "tavrin::vision::analyzer");
  EXPECT_EQ(line.field("t_ms"), "1234");
  EXPECT_EQ(line.field("kind"), "1");
  EXPECT_EQ(line.field("tiles"), "4");
  EXPECT_EQ(line.field("named"), "4");
  EXPECT_EQ(line.field("faces"), "1");
  for (const base::log::Field& field : line.fields) {
    EXPECT_EQ(field.value.find("Anna"), std::string::npos) << field.key;
  }
  EXPECT_EQ(line.message.find("Anna"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::vision::analyzer
