#include "vision/vision_analyzer.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "vision/models/face_embedder.hpp"
#include "vision/models/text_detector.hpp"

namespace tavrin::vision::analyzer {
namespace {

constexpr const char* kTarget = "tavrin::vision::analyzer";

constexpr float kFaceScore = 0.65F;
constexpr float kFaceOverlap = 0.3F;
constexpr float kTrackOverlap = 0.25F;
constexpr std::uint64_t kPrintRefreshMs = 3000;
constexpr std::uint64_t kTrackLifeMs = 4000;

class LocalFaceFinder final : public FaceFinder {
 public:
  explicit LocalFaceFinder(models::FaceDetector model) : model_(std::move(model)) {}
  base::Result<std::vector<models::FaceDetection>> detect_faces(const RgbImage& frame, float score,
                                                                float overlap) override {
    return model_.detect(frame, score, overlap);
  }

 private:
  models::FaceDetector model_;
};

class LocalFacePrinter final : public FacePrinter {
 public:
  explicit LocalFacePrinter(models::FaceEmbedder model) : model_(std::move(model)) {}
  base::Result<std::vector<float>> face_print(const RgbImage& crop) override { return model_.embed(crop); }

 private:
  models::FaceEmbedder model_;
};

class LocalTextReader final : public ocr::TextReader {
 public:
  explicit LocalTextReader(models::TextDetector model) : model_(std::move(model)) {}
  base::Result<std::vector<ocr::TextBox>> read_text(const RgbImage& image) override {
    std::vector<models::OcrLine> lines = BASE_TRY(model_.read_lines(image));
    std::vector<ocr::TextBox> boxes;
    boxes.reserve(lines.size());
    for (models::OcrLine& line : lines) {
      boxes.push_back({std::move(line.text), line.box.x, line.box.y, line.box.width, line.box.height, line.confidence});
    }
    return boxes;
  }

 private:
  models::TextDetector model_;
};

Rect box_of(const models::FaceDetection& face) { return {face.x, face.y, face.width, face.height}; }

float overlap(const Rect& a, const Rect& b) {
  const auto area = [](const Rect& r) { return std::max(r.w, 0.0F) * std::max(r.h, 0.0F); };
  const float shared = std::max(std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), 0.0F) *
                       std::max(std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y), 0.0F);
  const float joined = area(a) + area(b) - shared;
  return joined <= 0 ? 0.0F : shared / joined;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

ModelLoader local_models() {
  ModelLoader loader;
  loader.load_face_detector = [](const std::filesystem::path& path) -> base::Result<std::unique_ptr<FaceFinder>> {
    return std::make_unique<LocalFaceFinder>(BASE_TRY(models::FaceDetector::load(path)));
  };
  loader.load_face_print_model = [](const std::filesystem::path& path) -> base::Result<std::unique_ptr<FacePrinter>> {
    return std::make_unique<LocalFacePrinter>(BASE_TRY(models::FaceEmbedder::load(path)));
  };
  loader.load_text_reader = [](const download::VisionModelPaths& paths, std::uint32_t width,
                               std::uint32_t height) -> base::Result<std::unique_ptr<ocr::TextReader>> {
    return std::make_unique<LocalTextReader>(BASE_TRY(models::TextDetector::load(paths, width, height)));
  };
  return loader;
}

base::Result<VisionAnalyzer> VisionAnalyzer::load(const download::VisionModelPaths& paths, FrameKind kind,
                                                  bool read_text) {
  return load(paths, kind, read_text, local_models());
}

base::Result<VisionAnalyzer> VisionAnalyzer::load(const download::VisionModelPaths& paths, FrameKind kind,
                                                  bool read_text, const ModelLoader& loader) {
  std::unique_ptr<FaceFinder> detector = BASE_TRY(loader.load_face_detector(paths.face_detector));
  std::unique_ptr<FacePrinter> printer = BASE_TRY(loader.load_face_print_model(paths.face_embedder));
  std::unique_ptr<ocr::TextReader> reader;
  if (kind != FrameKind::camera && read_text) {
    reader = BASE_TRY(loader.load_text_reader(paths, TEXT_INPUT_WIDTH, TEXT_INPUT_HEIGHT));
  }
  return VisionAnalyzer(std::move(detector), std::move(printer), std::move(reader));
}

base::Result<FrameObservation> VisionAnalyzer::analyze(std::uint64_t t_ms, const RgbImage& frame, FrameKind kind) {
  const std::vector<models::FaceDetection> faces = BASE_TRY(detector_->detect_faces(frame, kFaceScore, kFaceOverlap));

  FrameObservation observation;
  observation.t_ms = t_ms;
  if (kind != FrameKind::camera) {
    std::vector<Rect> boxes;
    boxes.reserve(faces.size());
    for (const models::FaceDetection& face : faces) boxes.push_back(box_of(face));
    observation.tiles = tiles::observe_tiles(tiles_, t_ms, frame, boxes, reader_.get());
  }

  for (FaceTrack& track : tracks_) track.claimed = false;
  std::vector<FaceTrack> fresh;
  for (const models::FaceDetection& face : faces) {
    const Rect box = box_of(face);
    RgbImage crop = align_face(frame, face.landmarks);
    FaceTrack* match = nullptr;
    float best = 0;
    for (FaceTrack& track : tracks_) {
      if (track.claimed) continue;
      const float shared = overlap(track.box, box);
      if (shared >= kTrackOverlap && (match == nullptr || shared >= best)) {
        match = &track;
        best = shared;
      }
    }

    FaceObservation seen;
    seen.bbox = box;
    if (match != nullptr) {
      match->claimed = true;
      if (match->crop.width() == ALIGNED_SIDE && crop.width() == ALIGNED_SIDE) {
        const float mouth = mouth_motion(match->crop, crop, 78, 108);
        const float eyes = mouth_motion(match->crop, crop, 24, 50);
        seen.lip_motion = std::max(mouth - 0.75F * eyes, 0.0F);
      }
      if (match->print.empty() || since(t_ms, match->print_ms) >= kPrintRefreshMs) {
        // A failed refresh keeps the print the track has.
        if (auto print = printer_->face_print(crop)) {
          match->print = std::move(*print);
          match->print_ms = t_ms;
        }
      }
      match->box = box;
      match->last_seen_ms = t_ms;
      match->crop = std::move(crop);
      seen.embedding = match->print;
    } else {
      std::vector<float> print = BASE_TRY(printer_->face_print(crop));
      seen.embedding = print;
      fresh.push_back(FaceTrack{std::move(crop), std::move(print), box, t_ms, t_ms, true});
    }
    const float cx = box.x + box.w / 2.0F;
    const float cy = box.y + box.h / 2.0F;
    for (const TileObservation& tile : observation.tiles) {
      if (cx >= tile.bbox.x && cx <= tile.bbox.x + tile.bbox.w && cy >= tile.bbox.y && cy <= tile.bbox.y + tile.bbox.h) {
        seen.tile_id = tile.tile_id;
        break;
      }
    }
    observation.faces.push_back(std::move(seen));
  }

  std::erase_if(tracks_, [&](const FaceTrack& track) { return since(t_ms, track.last_seen_ms) > kTrackLifeMs; });
  for (FaceTrack& track : fresh) tracks_.push_back(std::move(track));

  const auto named = static_cast<std::size_t>(std::ranges::count_if(
      observation.tiles, [](const TileObservation& tile) { return tile.ocr_name.has_value(); }));
  BASE_DEBUG(kTarget, "analysed a frame", {"t_ms", t_ms}, {"kind", static_cast<unsigned>(kind)},
             {"tiles", observation.tiles.size()}, {"named", named}, {"faces", observation.faces.size()});
  return observation;
}

}  // namespace tavrin::vision::analyzer
