#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "infer/test_graph.hpp"
#include "support/temp_dir.hpp"
#include "vision/models/face_detector.hpp"
#include "vision/models/face_embedder.hpp"
#include "vision/models/runtime.hpp"
#include "vision/models/text_detector.hpp"
#include "vision/models/text_recognizer.hpp"
#include "vision_models/vision_graphs.hpp"

namespace tavrin::vision::models {
namespace models_test {

const std::filesystem::path kFixtures = TAVRIN_VISION_FIXTURES;

std::filesystem::path fixture(const std::string& name) { return kFixtures / name; }

download::VisionModelPaths fixture_paths() { return download::model_paths(kFixtures); }

RgbImage image(std::uint32_t w, std::uint32_t h, std::uint8_t value = 0) { return RgbImage::filled(w, h, value, value, value); }

// `image` with the rectangle [x0, x1) × [y0, y1) white.
RgbImage with_white(RgbImage base, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  std::vector<std::uint8_t> bytes = base.bytes();
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) bytes[(static_cast<std::size_t>(y) * base.width() + x) * 3 + c] = 255;
    }
  }
  return *RgbImage::from_bytes(std::move(bytes), base.width(), base.height());
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The threads of this process whose (15-byte) name starts as `name` does.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name.substr(0, 15)) ++n;
  }
  return n;
}

// Runs `body` on a thread confined to the first `cpus` processors of this process's mask (the
// callers check that the mask holds that many).
template <class F>
void on_cpus(int cpus, F&& body) {
  std::thread worker([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
      if (CPU_ISSET(c, &mask)) {
        CPU_SET(c, &chosen);
        ++taken;
      }
    }
    ASSERT_EQ(taken, cpus);
    ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
    body();
  });
  worker.join();
}

TEST(VisionRuntime, PoolsFollowTheProcessorCount) {
  struct Case {
    std::optional<std::size_t> processors, threads;
  };
  const Case cases[] = {{std::nullopt, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, 2},
                        {5, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(pool_threads(c.processors), c.threads) << (c.processors ? std::to_string(*c.processors) : "unknown");
  }

  // Two processors: no pool, the model runs on its caller; six: a pool of three named threads.
  if (available_processors().value_or(0) < 2) GTEST_SKIP() << "needs two processors";
  on_cpus(2, [] {
    EXPECT_EQ(available_processors(), 2u);
    auto detector = FaceDetector::load(fixture("yunet.onnx"));
    ASSERT_TRUE(detector) << detector.error().alternate();
    EXPECT_EQ(threads_named("tavrin-vision-yunet"), 0u);
    auto faces = detector->detect(image(640, 640), 0.65f, 0.3f);
    ASSERT_TRUE(faces) << faces.error().alternate();
    EXPECT_EQ(faces->size(), 1u);
  });
  if (available_processors().value_or(0) >= 6) {
    on_cpus(6, [] {
      auto embedder = FaceEmbedder::load(fixture("sface.onnx"));
      ASSERT_TRUE(embedder) << embedder.error().alternate();
      // Each worker names itself once it runs.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (threads_named("tavrin-vision-sface") < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(threads_named("tavrin-vision-sface"), 3u);
    });
  }
  EXPECT_EQ(threads_named("tavrin-vision-sface"), 0u) << "a pool outlives its model";
}

TEST(VisionRuntime, LoadErrorsNameTheFileAndTheCause) {
  support::TempDir dir;
  auto missing = FaceDetector::load(dir / "yunet.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().alternate().rfind("could not load YuNet " + (dir / "yunet.onnx").string() + ": ", 0), 0u)
      << missing.error().alternate();
  EXPECT_NE(missing.error().alternate().find("No such file or directory"), std::string::npos);

  // An operator the engine lacks is refused at load, by name.
  infer::testing::GraphBuilder g(14);
  g.input("data", infer::DType::f32, {1, 3, 112, 112});
  g.node("LpNormalization", {"data"}, {"fc1"});
  g.output("fc1", infer::DType::f32);
  write(dir / "sface.onnx", g.bytes());
  auto unknown = FaceEmbedder::load(dir / "sface.onnx");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().alternate().rfind("could not load SFace " + (dir / "sface.onnx").string() + ": ", 0), 0u);
  EXPECT_NE(unknown.error().alternate().find("LpNormalization"), std::string::npos) << unknown.error().alternate();

  download::VisionModelPaths paths = fixture_paths();
  paths.text_detector = dir / "det.onnx";
  auto det = TextDetector::load(paths, 320, 128);
  ASSERT_FALSE(det);
  EXPECT_EQ(det.error().alternate().rfind("could not load PaddleOCR det " + (dir / "det.onnx").string() + ": ", 0), 0u);
}

TEST(VisionRuntime, LetterboxScalesToTheLimitingSide) {
  struct Case {
    std::uint32_t w, h, lw, lh;
    float scale;
    std::uint32_t sw, sh;
  };
  const Case cases[] = {
      {1280, 720, 640, 640, 0.5f, 640, 360}, {320, 240, 640, 640, 2.0f, 640, 480}, {640, 256, 320, 128, 0.5f, 320, 128},
      {100, 50, 320, 128, 2.56f, 256, 128},  {1, 5000, 640, 640, 0.128f, 1, 640},
  };
  for (const Case& c : cases) {
    Letterbox box = letterbox(c.w, c.h, c.lw, c.lh);
    EXPECT_FLOAT_EQ(box.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(box.width, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(box.height, c.sh) << c.w << "x" << c.h;
  }
}

// The fixture's firing cell is a 64 × 80 box centred at (244, 164) of the letterbox.
TEST(FaceDetection, TheFiringCellComesBackInFrameCoordinates) {
  auto detector = FaceDetector::load(fixture("yunet.onnx"));
  ASSERT_TRUE(detector) << detector.error().alternate();
  struct Case {
    std::uint32_t w, h;
    float scale;
  };
  for (Case c : {Case{1280, 720, 0.5f}, Case{320, 240, 2.0f}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto faces = detector->detect(image(c.w, c.h, 90), 0.65f, 0.3f);
    ASSERT_TRUE(faces) << faces.error().alternate();
    // The weaker duplicate at stride 16 is suppressed.
    ASSERT_EQ(faces->size(), 1u);
    const FaceDetection& f = faces->front();
    EXPECT_NEAR(f.x, 212 / c.scale, 1e-3);
    EXPECT_NEAR(f.y, 124 / c.scale, 1e-3);
    EXPECT_NEAR(f.width, 64 / c.scale, 1e-3);
    EXPECT_NEAR(f.height, 80 / c.scale, 1e-3);
    EXPECT_NEAR(f.score, 1 / (1 + std::exp(-6.0f)), 1e-5);
    for (int j = 0; j < 5; ++j) {
      EXPECT_NEAR(f.landmarks[j].x, (244 + vision_models::kLandmarks[2 * j] * 8) / c.scale, 1e-2) << j;
      EXPECT_NEAR(f.landmarks[j].y, (164 + vision_models::kLandmarks[2 * j + 1] * 8) / c.scale, 1e-2) << j;
    }
  }
  // Below the threshold nothing is found; with no suppression the duplicate stays, second.
  auto none = detector->detect(image(640, 480), 0.999f, 0.3f);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto both = detector->detect(image(640, 480), 0.65f, 1.01f);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_NEAR((*both)[1].score, 0.8f, 1e-5);
}

TEST(FaceDetection, TwoThreadsRunningOneDetectorMatchASingleRun) {
  auto detector = FaceDetector::load(fixture("yunet.onnx"));
  ASSERT_TRUE(detector);
  RgbImage a = image(1280, 720, 40), b = image(320, 240, 200);
  auto want_a = detector->detect(a, 0.65f, 0.3f), want_b = detector->detect(b, 0.65f, 0.3f);
  ASSERT_TRUE(want_a && want_b);
  std::vector<FaceDetection> got_a, got_b;
  std::thread ta([&] {
    for (int i = 0; i < 4; ++i) got_a = detector->detect(a, 0.65f, 0.3f).value_or(std::vector<FaceDetection>{});
  });
  std::thread tb([&] {
    for (int i = 0; i < 4; ++i) got_b = detector->detect(b, 0.65f, 0.3f).value_or(std::vector<FaceDetection>{});
  });
  ta.join();
  tb.join();
  ASSERT_EQ(got_a.size(), want_a->size());
  ASSERT_EQ(got_b.size(), want_b->size());
  EXPECT_EQ(got_a[0].x, (*want_a)[0].x);
  EXPECT_EQ(got_b[0].width, (*want_b)[0].width);
}

TEST(FaceDetection, RefusesAModelWithTooFewOutputs) {
  support::TempDir dir;
  write(dir / "yunet.onnx", vision_models::face_detector(11));
  auto detector = FaceDetector::load(dir / "yunet.onnx");
  ASSERT_TRUE(detector) << detector.error().alternate();
  auto faces = detector->detect(image(64, 64), 0.65f, 0.3f);
  ASSERT_FALSE(faces);
  EXPECT_EQ(faces.error().alternate(), "unexpected YuNet output count: 11");
}

FaceDetection box(float x, float y, float w, float h, float score) {
  FaceDetection d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.score = score;
  return d;
}

TEST(FaceDetection, SuppressionKeepsTheHigherScoreOfOverlappingBoxes) {
  // The second box covers h/10 of the first: IoU 0.3 and 0.29.
  struct Case {
    float h;
    std::size_t kept;
  };
  for (Case c : {Case{3.0f, 1}, Case{2.9f, 2}}) {
    auto kept = non_max_suppression({box(0, 0, 10, c.h, 0.7f), box(0, 0, 10, 10, 0.9f)}, 0.3f);
    ASSERT_EQ(kept.size(), c.kept) << c.h;
    EXPECT_EQ(kept[0].score, 0.9f);
  }
  // Equal scores keep their order; boxes without area never overlap.
  auto equal = non_max_suppression({box(0, 0, 1, 1, 0.5f), box(50, 0, 1, 1, 0.5f), box(0, 0, 0, 0, 0.9f)}, 0.3f);
  ASSERT_EQ(equal.size(), 3u);
  EXPECT_EQ(equal[0].score, 0.9f);
  EXPECT_EQ(equal[1].x, 0);
  EXPECT_EQ(equal[2].x, 50);
  EXPECT_EQ(overlap(box(0, 0, 0, 0, 1), box(0, 0, 0, 0, 1)), 0.0f);
}

TEST(FaceEmbeddings, AreUnitLengthOrZero) {
  auto embedder = FaceEmbedder::load(fixture("sface.onnx"));
  ASSERT_TRUE(embedder) << embedder.error().alternate();

  auto wrong = embedder->embed(image(112, 113));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().alternate(), "SFace requires 112x112 input, got 112x113");

  auto black = embedder->embed(image(112, 112, 0));
  ASSERT_TRUE(black) << black.error().alternate();
  EXPECT_EQ(*black, std::vector<float>(128, 0.0f));

  std::vector<std::vector<float>> seen;
  for (auto colour : {RgbImage::filled(112, 112, 1, 0, 0), RgbImage::filled(112, 112, 255, 255, 255),
                      RgbImage::filled(112, 112, 10, 200, 30)}) {
    auto e = embedder->embed(colour);
    ASSERT_TRUE(e) << e.error().alternate();
    ASSERT_EQ(e->size(), 128u);
    double sum = 0;
    for (float v : *e) sum += double(v) * v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    seen.push_back(*e);
  }
  EXPECT_NE(seen[1], seen[2]) << "different faces give different embeddings";

  support::TempDir dir;
  write(dir / "sface.onnx", vision_models::face_embedder(127));
  auto short_model = FaceEmbedder::load(dir / "sface.onnx");
  ASSERT_TRUE(short_model) << short_model.error().alternate();
  auto short_output = short_model->embed(image(112, 112, 9));
  ASSERT_FALSE(short_output);
  EXPECT_EQ(short_output.error().alternate(), "unexpected SFace embedding dim: 127");
}

TEST(TextRecognizer, DictionaryLinesAndTheAppendedSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dictionary_entries("a\nb\n"), (V{"a", "b", " "}));
  EXPECT_EQ(dictionary_entries("a\r\nb"), (V{"a", "b", " "}));
  EXPECT_EQ(dictionary_entries("a\n\nb\n"), (V{"a", "", "b", " "}));
  EXPECT_EQ(dictionary_entries(" x \r\n"), (V{" x ", " "}));
  EXPECT_EQ(dictionary_entries(""), (V{" "}));
}

// Probabilities of `steps` steps over `classes` classes, each step's class at 0.9.
std::vector<float> one_hot(const std::vector<std::size_t>& steps, std::size_t classes) {
  std::vector<float> p(steps.size() * classes, 0.001f);
  for (std::size_t t = 0; t < steps.size(); ++t) p[t * classes + steps[t]] = 0.9f;
  return p;
}

TEST(TextRecognizer, GreedyCtcDecoding) {
  const std::vector<std::string> dict = {"x", "y", "z", " ", "a", "b", " "};
  const std::size_t classes = 9;  // blank, seven entries, one past the dictionary
  struct Case {
    std::vector<std::size_t> steps;
    std::string text;
    float confidence;
  };
  const Case cases[] = {
      {{5, 5, 0, 5}, "aa", 0.9f},
      {{5, 5, 5}, "a", 0.9f},
      {{0, 0, 0}, "", 0.0f},
      {{8, 5, 8}, "a", 0.9f},           // a class past the dictionary is skipped
      {{7, 5, 4, 6, 7}, "a b", 0.9f},   // spaces at the ends are trimmed, inside kept
      {{}, "", 0.0f},
  };
  for (const Case& c : cases) {
    auto probs = one_hot(c.steps, classes);
    Reading r = decode_ctc(probs, c.steps.size(), classes, dict);
    EXPECT_EQ(r.text, c.text) << c.text;
    EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.text;
  }
  // Among equal largest values the last class wins.
  std::vector<float> tie = {0.1f, 0.4f, 0.4f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  EXPECT_EQ(decode_ctc(tie, 1, classes, dict).text, "y");
}

TEST(TextRecognizer, WidthsOfThePlans) {
  struct Case {
    std::uint32_t w, h, target, plan;
  };
  const Case cases[] = {{100, 20, 240, 384}, {40, 40, 48, 192}, {1000, 20, 640, 640}, {0, 0, 48, 192},
                        {1, 1000, 1, 192},   {400, 48, 400, 640}, {192, 48, 192, 192}};
  for (const Case& c : cases) {
    EXPECT_EQ(target_width(c.w, c.h), c.target) << c.w << "x" << c.h;
    EXPECT_EQ(TextRecognizer::plan_width(target_width(c.w, c.h)), c.plan) << c.w << "x" << c.h;
  }
}

TEST(TextRecognizer, ReadsTheFixtureWordFromALightLine) {
  support::TempDir dir;
  auto missing = TextRecognizer::load(fixture("ocr_rec_latin.onnx"), dir / "dict.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().alternate(), "could not read OCR dict " + (dir / "dict.txt").string() + ": No such file or directory");

  auto latin = TextRecognizer::load(fixture("ocr_rec_latin.onnx"), fixture("ocr_rec_latin_dict.txt"));
  ASSERT_TRUE(latin) << latin.error().alternate();
  auto eslav = TextRecognizer::load(fixture("ocr_rec_eslav.onnx"), fixture("ocr_rec_eslav_dict.txt"));
  ASSERT_TRUE(eslav) << eslav.error().alternate();
  // One crop per plan width.
  for (auto [w, h] : {std::pair{100u, 20u}, std::pair{40u, 40u}, std::pair{1000u, 20u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto read = latin->recognize(image(w, h, 255));
    ASSERT_TRUE(read) << read.error().alternate();
    EXPECT_EQ(read->text, "Anna");
    EXPECT_GT(read->confidence, 0.99f);
    auto cyrillic = eslav->recognize(image(w, h, 255));
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->text, "Анна");
  }
  auto dark = latin->recognize(image(100, 20, 0));
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->text, "");
  EXPECT_EQ(dark->confidence, 0.0f);
}

// A map of `w` × `h` cells, zero but for the given cells at `p`.
struct MapCells {
  std::uint32_t w = 40, h = 20;
  std::vector<float> cells = std::vector<float>(800, 0.0f);
  MapCells& rect(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, float p) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) cells[y * w + x] = p;
    }
    return *this;
  }
  MapCells& cell(std::uint32_t x, std::uint32_t y, float p) {
    cells[y * w + x] = p;
    return *this;
  }
};

TEST(TextLines, RegionsBecomeBoxesOnlyWhenLargeAndSureEnough) {
  struct Case {
    std::string name;
    MapCells map;
    std::size_t boxes;
  };
  // Eleven cells spanning 6 × 4: a top row, a left column and two more.
  MapCells eleven;
  eleven.rect(10, 5, 16, 6, 0.9f).rect(10, 6, 11, 9, 0.9f).rect(11, 8, 13, 9, 0.9f);
  MapCells twelve = eleven;
  twelve.cell(13, 8, 0.9f);
  std::vector<Case> cases = {
      {"6x4", MapCells{}.rect(10, 5, 16, 9, 0.9f), 1},
      {"eleven cells", eleven, 0},
      {"twelve cells", twelve, 1},
      {"5 wide", MapCells{}.rect(10, 5, 15, 9, 0.9f), 0},
      {"3 high", MapCells{}.rect(10, 5, 18, 8, 0.9f), 0},
      {"mean 0.44", MapCells{}.rect(10, 5, 16, 9, 0.44f), 0},
      {"mean 0.5", MapCells{}.rect(10, 5, 16, 9, 0.5f), 1},
      {"below 0.3 splits", MapCells{}.rect(10, 5, 16, 9, 0.9f).rect(16, 5, 17, 9, 0.29f).rect(17, 5, 23, 9, 0.9f), 2},
      {"diagonal cells are apart", MapCells{}.rect(10, 5, 16, 9, 0.9f).rect(16, 9, 22, 13, 0.9f), 2},
  };
  for (const Case& c : cases) {
    auto boxes = line_boxes(c.map.cells, c.map.w, c.map.w, c.map.h, 1.0f, 40, 20);
    EXPECT_EQ(boxes.size(), c.boxes) << c.name;
  }
  // Outside the scanned part nothing counts.
  auto cut = line_boxes(MapCells{}.rect(30, 5, 40, 9, 0.9f).cells, 40, 30, 20, 1.0f, 40, 20);
  EXPECT_TRUE(cut.empty());
}

TEST(TextLines, BoxesArePaddedMappedBackAndInReadingOrder) {
  // Three regions: one lower left, two higher at the same rows; scale 0.5 (the image is twice the map).
  MapCells map;
  map.rect(0, 14, 8, 18, 0.9f).rect(25, 2, 35, 6, 0.9f).rect(10, 2, 20, 6, 0.9f);
  auto boxes = line_boxes(map.cells, map.w, map.w, map.h, 0.5f, 80, 40);
  ASSERT_EQ(boxes.size(), 3u);
  const float pad_x = 0.55f * 4;
  EXPECT_NEAR(boxes[0].x, (10 - pad_x) * 2, 1e-4);
  EXPECT_EQ(boxes[0].y, 0.0f);  // cut to the image's top
  EXPECT_NEAR(boxes[0].width, (20 + pad_x) * 2 - (10 - pad_x) * 2, 1e-4);
  EXPECT_NEAR(boxes[1].x, (25 - pad_x) * 2, 1e-4);
  // The region at the left edge starts at 0 and keeps its padded right side; the bottom is cut
  // to the image.
  EXPECT_EQ(boxes[2].x, 0.0f);
  EXPECT_NEAR(boxes[2].width, (8 + pad_x) * 2, 1e-4);
  EXPECT_NEAR(boxes[2].y + boxes[2].height, 40.0f, 1e-4);
}

TEST(TextLines, TheLatinReadingIsTakenWhenClearAndLosesToABetterCyrillicOne) {
  EXPECT_TRUE(latin_reading_is_clear({"Anna", 0.95f}));
  EXPECT_FALSE(latin_reading_is_clear({"Li", 0.99f}));
  EXPECT_FALSE(latin_reading_is_clear({"Anna", 0.89f}));
  EXPECT_FALSE(latin_reading_is_clear({"", 1.0f}));
  struct Case {
    Reading latin, eslav;
    bool east;
  };
  const Case cases[] = {
      {{"-", 0.99f}, {"", 0.0f}, true},            // no alphanumerics in the Latin reading
      {{"Li", 0.9f}, {"-", 0.99f}, false},         // none in the East Slavic one
      {{"Li", 0.9f}, {"Ли", 0.9f}, true},          // Cyrillic at equal confidence
      {{"Li", 0.9f}, {"Лиз", 0.5f}, true},         // Cyrillic with more letters
      {{"Lisa", 0.7f}, {"Ли", 0.6f}, false},       // Cyrillic, fewer letters, less sure
      {{"Lisa", 0.7f}, {"Li5a", 0.75f}, true},     // surer, not Cyrillic
      {{"Li", 0.85f}, {"Lisa", 0.8f}, true},       // sure enough and longer
      {{"Lisa", 0.85f}, {"Lisa", 0.8f}, false},
  };
  for (const Case& c : cases) {
    const Reading& chosen = choose_reading(c.latin, c.eslav);
    EXPECT_EQ(&chosen == &c.eslav, c.east) << c.latin.text << " / " << c.eslav.text;
  }
}

TEST(TextLines, ReadsALabelThroughTheFixtureModels) {
  auto zero = TextDetector::load(fixture_paths(), 0, 128);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().alternate(), "TextDetector dimensions must be multiples of 32");
  auto odd = TextDetector::load(fixture_paths(), 320, 100);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().alternate(), "TextDetector dimensions must be multiples of 32");

  auto reader = TextDetector::load(fixture_paths(), 320, 128);
  ASSERT_TRUE(reader) << reader.error().alternate();
  // A white label on a dark 640 × 256 frame: the map (at scale 0.5) holds it at cells 48..151 ×
  // 32..55, 24 rows high.
  auto lines = reader->read_lines(with_white(image(640, 256, 20), 96, 64, 304, 112));
  ASSERT_TRUE(lines) << lines.error().alternate();
  ASSERT_EQ(lines->size(), 1u);
  const OcrLine& line = lines->front();
  EXPECT_EQ(line.text, "Anna");
  EXPECT_GT(line.confidence, 0.99f);
  EXPECT_NEAR(line.box.x, (48 - 0.55f * 24) / 0.5f, 0.01);
  EXPECT_NEAR(line.box.y, (32 - 0.65f * 24) / 0.5f, 0.01);
  EXPECT_NEAR(line.box.width, (152 + 0.55f * 24) / 0.5f - line.box.x, 0.01);
  EXPECT_NEAR(line.box.height, (56 + 0.65f * 24) / 0.5f - line.box.y, 0.01);

  auto nothing = reader->read_lines(image(100, 50, 0));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

// The detector as commonly published (opset 10 with -1 dimensions, or opset 9 with Upsample)
// loads and finds the same line as the current export.
TEST(TextLines, PublishedExportFormsReadLikeTheCurrentOne) {
  const RgbImage frame = with_white(image(640, 256, 20), 96, 64, 304, 112);
  auto reader = TextDetector::load(fixture_paths(), 320, 128);
  ASSERT_TRUE(reader) << reader.error().alternate();
  auto want = reader->read_lines(frame);
  ASSERT_TRUE(want && want->size() == 1u);
  using vision_models::DetectorForm;
  for (DetectorForm form : {DetectorForm::opset10, DetectorForm::opset9}) {
    SCOPED_TRACE(form == DetectorForm::opset10 ? "opset 10" : "opset 9");
    support::TempDir dir;
    download::VisionModelPaths paths = fixture_paths();
    paths.text_detector = dir / "ocr_det_v3.onnx";
    write(paths.text_detector, vision_models::text_detector(vision_models::Size::fixture, form));
    auto exported = TextDetector::load(paths, 320, 128);
    ASSERT_TRUE(exported) << exported.error().alternate();
    auto lines = exported->read_lines(frame);
    ASSERT_TRUE(lines) << lines.error().alternate();
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->front().text, want->front().text);
    EXPECT_FLOAT_EQ(lines->front().box.x, want->front().box.x);
    EXPECT_FLOAT_EQ(lines->front().box.width, want->front().box.width);
    EXPECT_FLOAT_EQ(lines->front().box.height, want->front().box.height);
  }
}

}  // namespace models_test
}  // namespace tavrin::vision::models
