#include "vision/models/text_recognizer.hpp"

#include <cmath>
#include <compare>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "infer/model.hpp"

namespace tavrin::vision::models {

std::vector<std::string> dictionary_entries(std::string_view text) {
  std::vector<std::string> entries;
  for (std::string_view line : base::unicode::split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    entries.emplace_back(line);
  }
  entries.emplace_back(" ");
  return entries;
}

Reading decode_ctc(std::span<const float> probabilities, std::size_t steps, std::size_t classes,
                   const std::vector<std::string>& dictionary) {
  std::string text;
  double sum = 0;
  std::size_t count = 0, prev = 0;
  for (std::size_t t = 0; t < steps && classes > 0; ++t) {
    const float* row = probabilities.data() + t * classes;
    std::size_t best = 0;
    for (std::size_t c = 1; c < classes; ++c) {
      if (std::strong_order(row[c], row[best]) >= 0) best = c;
    }
    if (best != 0 && best != prev && best - 1 < dictionary.size()) {
      text += dictionary[best - 1];
      sum += row[best];
      ++count;
    }
    prev = best;
  }
  Reading reading;
  reading.text = std::string(base::unicode::trim(text));
  reading.confidence = count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
  return reading;
}

std::uint32_t target_width(std::uint32_t width, std::uint32_t height) {
  float ratio = static_cast<float>(std::max<std::uint32_t>(width, 1)) / static_cast<float>(std::max<std::uint32_t>(height, 1));
  float target = std::ceil(static_cast<float>(OCR_REC_HEIGHT) * ratio);
  if (!(target < 640.0f)) return 640;
  auto t = static_cast<std::uint32_t>(target);
  return t == 0 ? 1 : t;
}

std::uint32_t TextRecognizer::plan_width(std::uint32_t target) {
  for (std::uint32_t w : OCR_REC_WIDTHS) {
    if (w >= target) return w;
  }
  return OCR_REC_WIDTHS[2];
}

base::Result<TextRecognizer> TextRecognizer::load(const std::filesystem::path& model_path,
                                                  const std::filesystem::path& dictionary_path) {
  auto text = base::file::read_file(dictionary_path);
  if (!text) {
    return std::unexpected(base::Report("could not read OCR dict " + dictionary_path.string() + ": " + text.error().code().message()));
  }
  TextRecognizer recognizer;
  recognizer.dictionary_ = dictionary_entries(*text);
  auto failed = [&](base::Report error) {
    return std::unexpected(std::move(error).context("could not load PaddleOCR rec " + model_path.string()));
  };
  auto model = infer::Model::from_file(model_path);
  if (!model) return failed(std::move(model.error()));
  for (std::uint32_t width : OCR_REC_WIDTHS) {
    auto plan = plan_for(*model, OCR_REC_HEIGHT, width);
    if (!plan) return failed(std::move(plan.error()));
    recognizer.variants_.emplace_back(width, std::move(*plan));
  }
  recognizer.pool_ = BASE_TRY(model_pool("tavrin-vision-ocr-rec"));
  return recognizer;
}

base::Result<Reading> TextRecognizer::recognize(const RgbImage& crop) const {
  if (variants_.empty()) return std::unexpected(base::Report("no OCR recognizer plan"));
  const std::uint32_t target = target_width(crop.width(), crop.height());
  const std::uint32_t width = plan_width(target);
  std::shared_ptr<const infer::Plan> plan;
  for (const auto& [w, p] : variants_) {
    if (w == width) plan = p;
  }
  if (!plan) plan = variants_.back().second;
  RgbImage resized = crop.resize(target, static_cast<std::uint32_t>(OCR_REC_HEIGHT));
  // Planes B, G, R scaled to -1..1; the columns right of the line stay 0.
  const std::size_t plane = static_cast<std::size_t>(OCR_REC_HEIGHT) * width;
  std::vector<float> input(3 * plane, 0.0f);
  if (!resized.empty()) {
    for (std::uint32_t py = 0; py < OCR_REC_HEIGHT; ++py) {
      for (std::uint32_t px = 0; px < target; ++px) {
        const std::uint8_t* p = resized.pixel(px, py);
        std::size_t at = static_cast<std::size_t>(py) * width + px;
        input[at] = (static_cast<float>(p[2]) / 255.0f - 0.5f) * 2.0f;
        input[plane + at] = (static_cast<float>(p[1]) / 255.0f - 0.5f) * 2.0f;
        input[2 * plane + at] = (static_cast<float>(p[0]) / 255.0f - 0.5f) * 2.0f;
      }
    }
  }
  infer::Tensor tensor = BASE_TRY(input_tensor(std::move(input), OCR_REC_HEIGHT, width));
  auto outputs = run_plan(PlannedModel{pool_, plan}, tensor);
  if (!outputs) return std::unexpected(std::move(outputs.error()).context("PaddleOCR rec inference failed"));
  if (outputs->empty()) return std::unexpected(base::Report("unexpected OCR rec output shape: []"));
  const infer::Tensor& out = outputs->front();
  std::span<const float> values = BASE_TRY(float_values(out));
  if (out.rank() != 3) {
    std::string dims;
    for (std::size_t i = 0; i < out.rank(); ++i) dims += (i ? ", " : "") + std::to_string(out.shape()[i]);
    return std::unexpected(base::Report("unexpected OCR rec output shape: [" + dims + "]"));
  }
  const auto steps = static_cast<std::size_t>(out.shape()[1]);
  const auto classes = static_cast<std::size_t>(out.shape()[2]);
  return decode_ctc(values, std::min(steps, classes ? values.size() / classes : 0), classes, dictionary_);
}

}  // namespace tavrin::vision::models
