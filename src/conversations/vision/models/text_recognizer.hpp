#pragma once
// A text recognizer: a PaddleOCR CRNN reading one cropped line 48 pixels high, its per-step class
// probabilities decoded greedily (CTC) against its dictionary. Three plans of input widths 192,
// 384 and 640 share one model read; a line runs on the narrowest one it fits.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "vision/image.hpp"
#include "vision/models/runtime.hpp"

namespace tavrin::vision::models {

inline constexpr std::int64_t OCR_REC_HEIGHT = 48;
inline constexpr std::uint32_t OCR_REC_WIDTHS[] = {192, 384, 640};

struct Reading {
  std::string text;
  float confidence = 0;
};

// The entries of a dictionary file's text: one per line ("\r\n" ends a line too; a final newline
// adds nothing), then " ".
std::vector<std::string> dictionary_entries(std::string_view text);

// Greedy CTC decoding of `steps` × `classes` probabilities: the most likely class per step (the
// last of equal ones), repeats and blanks (class 0) dropped, class k read as entry k − 1 (classes
// past the dictionary skipped); the text trimmed, the confidence the mean of the kept steps'
// probabilities (0 when none).
Reading decode_ctc(std::span<const float> probabilities, std::size_t steps, std::size_t classes,
                   const std::vector<std::string>& dictionary);

// The width a crop is resized to: ceil(48 × w / h), within 1..640.
std::uint32_t target_width(std::uint32_t width, std::uint32_t height);

class TextRecognizer {
 public:
  // Fails with "could not read OCR dict {path}: …" or "could not load PaddleOCR rec {path}: …".
  static base::Result<TextRecognizer> load(const std::filesystem::path& model, const std::filesystem::path& dictionary);

  base::Result<Reading> recognize(const RgbImage& crop) const;

  // The plan width a crop of this size runs on.
  static std::uint32_t plan_width(std::uint32_t target);

 private:
  TextRecognizer() = default;
  std::optional<infer::Executor> pool_;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const infer::Plan>>> variants_;
  std::vector<std::string> dictionary_;
};

}  // namespace tavrin::vision::models
