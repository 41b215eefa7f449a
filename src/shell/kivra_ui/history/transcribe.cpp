#include "kivra_ui/history/transcribe.hpp"

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "base/wav.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::kivra_ui::history {

namespace {

constexpr const char* kGone = "The recording is gone.";
constexpr const char* kUnreadable = "The recording could not be read.";

}  // namespace

std::expected<std::string, std::string> transcribe_recording(const std::filesystem::path& path,
                                                             std::string_view language) {
  auto fd = base::file::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(kGone);
  auto reader = base::wav::Reader::open(path);
  if (!reader) return std::unexpected(kUnreadable);
  if (reader->is_float() || reader->bits() != 16 || reader->sample_rate() != 16'000 || reader->channels() != 1) {
    return std::unexpected(kUnreadable);
  }
  // A data size that ends inside a sample, or a file shorter than its data, is a damaged file;
  // a header never finished gives no size, and the data there is counts.
  const std::uint64_t declared = reader->declared_data_bytes();
  if (declared % 2 != 0 || declared / 2 > reader->frames()) return std::unexpected(kUnreadable);
  std::vector<float> samples(reader->frames());
  auto read = reader->read(std::span(samples));
  if (!read || *read != samples.size()) return std::unexpected(kUnreadable);
  const std::string trimmed_language(base::unicode::trim(language));
  auto text = tavrin::speech::transcript_only(samples, trimmed_language, false);
  if (!text) return std::unexpected(text.error().text());
  return std::string(base::unicode::trim(*text));
}

}  // namespace tavrin::kivra_ui::history
