#include "vision/models/text_detector.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <deque>

#include "base/unicode_text.hpp"

namespace tavrin::vision::models {
namespace {

constexpr float kCellThreshold = 0.3f;
constexpr std::size_t kMinCells = 12;
constexpr std::uint32_t kMinWidth = 6, kMinHeight = 4;
constexpr double kMinMean = 0.45;

std::size_t alphanumerics(const std::string& text) {
  std::size_t n = 0;
  for (const auto& ch : base::unicode::chars(text)) n += base::unicode::is_alphanumeric(ch.c) ? 1 : 0;
  return n;
}

bool has_cyrillic(const std::string& text) {
  for (const auto& ch : base::unicode::chars(text)) {
    if (ch.c >= 0x400 && ch.c <= 0x52F) return true;
  }
  return false;
}

}  // namespace

std::vector<LineBox> padded_line_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t scan_width,
                                       std::uint32_t scan_height, float scale, std::uint32_t image_width,
                                       std::uint32_t image_height) {
  std::vector<LineBox> boxes;
  std::vector<bool> visited(static_cast<std::size_t>(scan_width) * scan_height, false);
  auto prob = [&](std::uint32_t x, std::uint32_t y) { return map[static_cast<std::size_t>(y) * map_width + x]; };
  auto seen = [&](std::uint32_t x, std::uint32_t y) { return visited[static_cast<std::size_t>(y) * scan_width + x]; };
  auto mark = [&](std::uint32_t x, std::uint32_t y) { visited[static_cast<std::size_t>(y) * scan_width + x] = true; };
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
  const float iw = static_cast<float>(image_width), ih = static_cast<float>(image_height);
  for (std::uint32_t y = 0; y < scan_height; ++y) {
    for (std::uint32_t x = 0; x < scan_width; ++x) {
      if (seen(x, y) || !(prob(x, y) >= kCellThreshold)) continue;
      mark(x, y);
      queue.emplace_back(x, y);
      std::size_t count = 0;
      double sum = 0;
      std::uint32_t min_x = x, max_x = x, min_y = y, max_y = y;
      while (!queue.empty()) {
        auto [cx, cy] = queue.front();
        queue.pop_front();
        sum += prob(cx, cy);
        ++count;
        min_x = std::min(min_x, cx);
        max_x = std::max(max_x, cx);
        min_y = std::min(min_y, cy);
        max_y = std::max(max_y, cy);
        auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
          if (seen(nx, ny) || !(prob(nx, ny) >= kCellThreshold)) return;
          mark(nx, ny);
          queue.emplace_back(nx, ny);
        };
        if (cx > 0) visit(cx - 1, cy);
        if (cx + 1 < scan_width) visit(cx + 1, cy);
        if (cy > 0) visit(cx, cy - 1);
        if (cy + 1 < scan_height) visit(cx, cy + 1);
      }
      const std::uint32_t bw = max_x - min_x + 1, bh = max_y - min_y + 1;
      if (count < kMinCells || bw < kMinWidth || bh < kMinHeight || sum / static_cast<double>(count) < kMinMean) continue;
      const float h = static_cast<float>(bh);
      const float px0 = (static_cast<float>(min_x) - 0.55f * h) / scale;
      const float py0 = (static_cast<float>(min_y) - 0.65f * h) / scale;
      const float px1 = (static_cast<float>(max_x) + 1 + 0.55f * h) / scale;
      const float py1 = (static_cast<float>(max_y) + 1 + 0.65f * h) / scale;
      const float x0 = std::max(0.0f, px0), y0 = std::max(0.0f, py0);
      const float x1 = std::min(iw, px1), y1 = std::min(ih, py1);
      boxes.push_back({{x0, y0, std::max(1.0f, x1 - x0), std::max(1.0f, y1 - y0)}, {px0, py0, px1 - px0, py1 - py0}});
    }
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const LineBox& a, const LineBox& b) {
    auto by_y = std::strong_order(a.box.y, b.box.y);
    if (by_y != 0) return by_y < 0;
    return std::strong_order(a.box.x, b.box.x) < 0;
  });
  return boxes;
}

std::vector<TextBox> line_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t scan_width,
                                std::uint32_t scan_height, float scale, std::uint32_t image_width,
                                std::uint32_t image_height) {
  std::vector<TextBox> boxes;
  for (const LineBox& line : padded_line_boxes(map, map_width, scan_width, scan_height, scale, image_width, image_height)) {
    boxes.push_back(line.box);
  }
  return boxes;
}

std::optional<RgbImage> crop_with_margin(const RgbImage& image, const TextBox& padded) {
  if (image.empty()) return std::nullopt;
  const double left = std::floor(padded.x), top = std::floor(padded.y);
  const double right = std::ceil(static_cast<double>(padded.x) + padded.width);
  const double bottom = std::ceil(static_cast<double>(padded.y) + padded.height);
  const double iw = image.width(), ih = image.height();
  // Nothing of the picture inside: there is no line to read.
  if (!(right > 0 && bottom > 0 && left < iw && top < ih && right > left && bottom > top)) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(w) * h * 3);
  const auto inside = [](double v, double size) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, size - 1)); };
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t sy = inside(top + row, ih);
    for (std::uint32_t col = 0; col < w; ++col) {
      const std::uint8_t* p = image.pixel(inside(left + col, iw), sy);
      bytes.insert(bytes.end(), p, p + 3);
    }
  }
  return *RgbImage::from_bytes(std::move(bytes), w, h);
}

bool latin_reading_is_clear(const Reading& latin) {
  return !latin.text.empty() && latin.confidence >= 0.9f && alphanumerics(latin.text) >= 3;
}

const Reading& choose_reading(const Reading& latin, const Reading& eslav) {
  const std::size_t al = alphanumerics(latin.text), ae = alphanumerics(eslav.text);
  if (al == 0) return eslav;
  if (ae == 0) return latin;
  if (has_cyrillic(eslav.text) && (ae > al || eslav.confidence >= latin.confidence)) return eslav;
  if (latin.confidence < eslav.confidence || (eslav.confidence >= 0.8f && ae > al)) return eslav;
  return latin;
}

base::Result<TextDetector> TextDetector::load(const download::VisionModelPaths& paths, std::uint32_t width,
                                              std::uint32_t height) {
  const std::filesystem::path& detector = paths.text_detector;
  // A size of 0 passes the multiple test but leaves nothing to read with; it is refused alike.
  if (width % 32 != 0 || height % 32 != 0 || width == 0 || height == 0) {
    return std::unexpected(base::Report("TextDetector dimensions must be multiples of 32"));
  }
  auto plan = load_plan(detector, height, width);
  if (!plan) return std::unexpected(std::move(plan.error()).context("could not load PaddleOCR det " + detector.string()));
  auto pool = BASE_TRY(model_pool("tavrin-vision-ocr-det"));
  TextRecognizer latin = BASE_TRY(TextRecognizer::load(paths.latin_recognizer, paths.latin_dictionary));
  TextRecognizer eslav = BASE_TRY(TextRecognizer::load(paths.eslav_recognizer, paths.eslav_dictionary));
  return TextDetector(PlannedModel{std::move(pool), std::move(*plan)}, width, height, std::move(latin), std::move(eslav));
}

base::Result<std::vector<OcrLine>> TextDetector::read_lines(const RgbImage& image) const {
  const std::uint32_t iw = image.width(), ih = image.height();
  const Letterbox fit = letterbox(iw, ih, width_, height_);
  const float scale = fit.scale;
  const std::uint32_t new_w = fit.width, new_h = fit.height;
  RgbImage resized = image.resize(new_w, new_h);
  // Planes B, G, R with the ImageNet means and deviations; the padding stays 0.
  const std::size_t plane = static_cast<std::size_t>(width_) * height_;
  std::vector<float> input(3 * plane, 0.0f);
  if (!resized.empty()) {
    for (std::uint32_t py = 0; py < new_h; ++py) {
      for (std::uint32_t px = 0; px < new_w; ++px) {
        const std::uint8_t* p = resized.pixel(px, py);
        const std::size_t at = static_cast<std::size_t>(py) * width_ + px;
        input[at] = (static_cast<float>(p[2]) / 255.0f - 0.485f) / 0.229f;
        input[plane + at] = (static_cast<float>(p[1]) / 255.0f - 0.456f) / 0.224f;
        input[2 * plane + at] = (static_cast<float>(p[0]) / 255.0f - 0.406f) / 0.225f;
      }
    }
  }
  infer::Tensor tensor = BASE_TRY(input_tensor(std::move(input), height_, width_));
  auto outputs = run_plan(detector_, tensor);
  if (!outputs) return std::unexpected(std::move(outputs.error()).context("PaddleOCR det inference failed"));
  if (outputs->empty()) return std::unexpected(base::Report("PaddleOCR det gave no probability map"));
  std::span<const float> map = BASE_TRY(float_values(outputs->front()));
  if (map.size() < plane) return std::unexpected(base::Report("PaddleOCR det probability map is too small"));

  std::vector<OcrLine> lines;
  if (resized.empty()) return lines;
  for (const auto& [box, padded] : padded_line_boxes(map, width_, new_w, new_h, scale, iw, ih)) {
    // The recognizer reads the whole padded box, so that a label cut close to its text (whose
    // padding the picture's edge takes away) shows the text at the size a roomy one does.
    auto crop = crop_with_margin(image, padded);
    if (!crop || crop->empty()) continue;
    Reading latin = BASE_TRY(latin_.recognize(*crop));
    Reading chosen;
    if (latin_reading_is_clear(latin)) {
      chosen = std::move(latin);
    } else {
      Reading eslav = BASE_TRY(eslav_.recognize(*crop));
      chosen = choose_reading(latin, eslav);
    }
    if (!chosen.text.empty()) lines.push_back({std::move(chosen.text), box, chosen.confidence});
  }
  return lines;
}

}  // namespace tavrin::vision::models
