#pragma once
// Stand-ins for the vision models in tests: a text reader that answers scripted boxes and counts
// its calls, a face detector that finds the magenta marker squares of frames_test.hpp, a face
// print model that gives a small colour vector of the aligned crop (and fails on demand), and a
// loader that logs what it loaded.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vision/image.hpp"
#include "vision/ocr.hpp"
#include "vision/vision_analyzer.hpp"

namespace tavrin::vision::fakes_test {

struct ReaderLog {
  int calls = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // of each image read
};

class FakeReader final : public ocr::TextReader {
 public:
  using Script = std::function<std::vector<ocr::TextBox>(const RgbImage&)>;
  explicit FakeReader(Script script, std::shared_ptr<ReaderLog> log = std::make_shared<ReaderLog>())
      : script_(std::move(script)), log_(std::move(log)) {}
  base::Result<std::vector<ocr::TextBox>> read_text(const RgbImage& image) override {
    ++log_->calls;
    log_->sizes.emplace_back(image.width(), image.height());
    if (fail) return std::unexpected(base::Report("text reader failed"));
    return script_(image);
  }
  int calls() const { return log_->calls; }
  const ReaderLog& log() const { return *log_; }
  bool fail = false;

 private:
  Script script_;
  std::shared_ptr<ReaderLog> log_;
};

// One line, placed at the image's bottom left.
inline FakeReader::Script answer(std::string text, float confidence = 0.9F) {
  return [text = std::move(text), confidence](const RgbImage& image) {
    const auto h = static_cast<float>(image.height());
    return std::vector<ocr::TextBox>{{text, 2, h * 0.2F, static_cast<float>(image.width()) * 0.5F, h * 0.6F, confidence}};
  };
}

// The bounding boxes of the 4-connected runs of exact magenta, each with landmarks placed as the
// aligned crop's template places them in a face box, so that the crop is that box scaled.
class MarkerFinder final : public analyzer::FaceFinder {
 public:
  explicit MarkerFinder(std::shared_ptr<int> dropped = nullptr) : dropped_(std::move(dropped)) {}
  ~MarkerFinder() override {
    if (dropped_) ++*dropped_;
  }
  base::Result<std::vector<models::FaceDetection>> detect_faces(const RgbImage& frame, float score,
                                                                float overlap) override {
    ++calls;
    last_score = score;
    last_overlap = overlap;
    if (fail) return std::unexpected(base::Report("detection failed"));
    const std::uint32_t w = frame.width();
    const std::uint32_t h = frame.height();
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * h);
    const auto marker = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = frame.pixel(x, y);
      return p[0] == 255 && p[1] == 0 && p[2] == 255;
    };
    std::vector<models::FaceDetection> out;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (seen[static_cast<std::size_t>(y) * w + x] || !marker(x, y)) continue;
        std::uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{x, y}};
        seen[static_cast<std::size_t>(y) * w + x] = 1;
        while (!stack.empty()) {
          auto [cx, cy] = stack.back();
          stack.pop_back();
          x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
          const auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
            std::uint8_t& s = seen[static_cast<std::size_t>(ny) * w + nx];
            if (s || !marker(nx, ny)) return;
            s = 1;
            stack.emplace_back(nx, ny);
          };
          if (cx > 0) visit(cx - 1, cy);
          if (cx + 1 < w) visit(cx + 1, cy);
          if (cy > 0) visit(cx, cy - 1);
          if (cy + 1 < h) visit(cx, cy + 1);
        }
        models::FaceDetection face;
        face.x = static_cast<float>(x0);
        face.y = static_cast<float>(y0);
        face.width = static_cast<float>(x1 - x0 + 1);
        face.height = static_cast<float>(y1 - y0 + 1);
        constexpr float kTemplate[5][2] = {
            {38.2946F, 51.6963F}, {73.5318F, 51.5014F}, {56.0252F, 71.7366F}, {41.5493F, 92.3655F}, {70.7299F, 92.2041F}};
        for (int k = 0; k < 5; ++k) {
          face.landmarks[static_cast<std::size_t>(k)] = {face.x + kTemplate[k][0] / 112.0F * face.width,
                                                         face.y + kTemplate[k][1] / 112.0F * face.height};
        }
        face.score = 0.9F;
        out.push_back(face);
      }
    }
    return out;
  }
  int calls = 0;
  float last_score = 0, last_overlap = 0;
  bool fail = false;

 private:
  std::shared_ptr<int> dropped_;
};

struct PrinterControl {
  int calls = 0;
  bool fail = false;
};

// The crop's mean R, G and B (over 255) and the number of the call that made the print, so that
// every print made is told apart.
class ColourPrinter final : public analyzer::FacePrinter {
 public:
  explicit ColourPrinter(std::shared_ptr<PrinterControl> control) : control_(std::move(control)) {}
  base::Result<std::vector<float>> face_print(const RgbImage& crop) override {
    ++control_->calls;
    if (control_->fail) return std::unexpected(base::Report("print failed"));
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < crop.bytes().size(); ++i) sum[i % 3] += crop.bytes()[i];
    const double pixels = std::max<double>(1, static_cast<double>(crop.bytes().size() / 3));
    return std::vector<float>{static_cast<float>(sum[0] / pixels / 255), static_cast<float>(sum[1] / pixels / 255),
                              static_cast<float>(sum[2] / pixels / 255), static_cast<float>(control_->calls)};
  }

 private:
  std::shared_ptr<PrinterControl> control_;
};

// A loader of the fakes that writes each load into `log` ("detector yunet.onnx", "printer
// sface.onnx", "reader 320x128"); `fail` names the one that fails ("detector", "printer",
// "reader").
struct LoaderSetup {
  std::vector<std::string> log;
  std::string fail;
  std::shared_ptr<PrinterControl> printer = std::make_shared<PrinterControl>();
  std::shared_ptr<ReaderLog> reader = std::make_shared<ReaderLog>();
  std::shared_ptr<int> detectors_dropped = std::make_shared<int>(0);
  FakeReader::Script script = answer("Anna Berg");
};

inline analyzer::ModelLoader fake_loader(LoaderSetup& setup) {
  analyzer::ModelLoader loader;
  loader.load_face_detector = [&setup](const std::filesystem::path& path)
      -> base::Result<std::unique_ptr<analyzer::FaceFinder>> {
    if (setup.fail == "detector") return std::unexpected(base::Report("could not load YuNet " + path.string()));
    setup.log.push_back("detector " + path.filename().string());
    return std::make_unique<MarkerFinder>(setup.detectors_dropped);
  };
  loader.load_face_print_model = [&setup](const std::filesystem::path& path)
      -> base::Result<std::unique_ptr<analyzer::FacePrinter>> {
    if (setup.fail == "printer") return std::unexpected(base::Report("could not load SFace " + path.string()));
    setup.log.push_back("printer " + path.filename().string());
    return std::make_unique<ColourPrinter>(setup.printer);
  };
  loader.load_text_reader = [&setup](const download::VisionModelPaths&, std::uint32_t width, std::uint32_t height)
      -> base::Result<std::unique_ptr<ocr::TextReader>> {
    if (setup.fail == "reader") return std::unexpected(base::Report("TextDetector dimensions must be multiples of 32"));
    setup.log.push_back("reader " + std::to_string(width) + "x" + std::to_string(height));
    return std::make_unique<FakeReader>(setup.script, setup.reader);
  };
  return loader;
}

}  // namespace tavrin::vision::fakes_test
