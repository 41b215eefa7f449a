#include "kivra_ui/history.hpp"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::kivra_ui::history {

namespace {

constexpr const char* kGone = "The recording is gone.";
constexpr const char* kUnreadable = "The recording could not be read.";
constexpr std::size_t kReadBuffer = 8 * 1024;

// The file read in 8 KiB steps, as a WAV reader over a buffered file sees it.
class BufferedFile {
 public:
  explicit BufferedFile(base::Fd fd) : fd_(std::move(fd)) {}

  // Exactly `out.size()` bytes, or false when the file ends first or a read fails.
  bool read_exact(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (at_ == filled_ && !refill()) return false;
      const std::size_t n = std::min(out.size() - done, filled_ - at_);
      std::memcpy(out.data() + done, buffer_.data() + at_, n);
      at_ += n;
      done += n;
    }
    return true;
  }

  bool skip(std::uint64_t count) {
    std::array<unsigned char, 256> sink{};
    while (count > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink.size()));
      if (!read_exact(std::span(sink.data(), n))) return false;
      count -= n;
    }
    return true;
  }

 private:
  bool refill() {
    auto got = base::file::read_some(fd_.get(), std::span(reinterpret_cast<char*>(buffer_.data()), buffer_.size()));
    if (!got || *got == 0) return false;
    at_ = 0;
    filled_ = *got;
    return true;
  }

  base::Fd fd_;
  std::array<unsigned char, kReadBuffer> buffer_{};
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct PcmFormat {
  std::uint16_t tag = 0;  // 1 PCM, 0xFFFE extensible (its sub-format's first two bytes)
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

// Reads the RIFF header up to the start of the data chunk: the format and the data's size;
// nothing when the header is not a WAV header.
std::optional<std::pair<PcmFormat, std::uint32_t>> read_header(BufferedFile& file) {
  std::array<unsigned char, 12> riff{};
  if (!file.read_exact(riff) || std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<PcmFormat> format;
  for (;;) {
    std::array<unsigned char, 8> chunk{};
    if (!file.read_exact(chunk)) return std::nullopt;
    const std::uint32_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      if (size < 16 || size > 64) return std::nullopt;
      std::array<unsigned char, 64> body{};
      if (!file.read_exact(std::span(body.data(), size))) return std::nullopt;
      PcmFormat f{le16(body.data()), le16(body.data() + 2), le32(body.data() + 4), le16(body.data() + 14)};
      if (f.tag == 0xFFFE) {
        if (size < 40) return std::nullopt;
        f.tag = le16(body.data() + 24);
      }
      format = f;
      if (size % 2 == 1 && !file.skip(1)) return std::nullopt;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (!format) return std::nullopt;
      return std::pair(*format, size);
    } else if (!file.skip(std::uint64_t(size) + size % 2)) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::expected<std::string, std::string> transcribe_recording(const std::filesystem::path& path,
                                                             std::string_view language) {
  auto fd = base::file::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(kGone);
  BufferedFile file(std::move(*fd));
  const auto header = read_header(file);
  if (!header) return std::unexpected(kUnreadable);
  const auto& [format, data_bytes] = *header;
  if (format.tag != 1 || format.rate != 16'000 || format.channels != 1 || format.bits != 16) {
    return std::unexpected(kUnreadable);
  }
  // A data size that ends inside a sample, or a file shorter than its data, is a damaged file.
  if (data_bytes % 2 != 0) return std::unexpected(kUnreadable);
  std::vector<float> samples;
  samples.reserve(data_bytes / 2);
  std::array<unsigned char, 2> sample{};
  for (std::uint32_t i = 0; i < data_bytes / 2; ++i) {
    if (!file.read_exact(sample)) return std::unexpected(kUnreadable);
    samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(sample.data()))) / 32767.0F);
  }
  const std::string trimmed_language(base::unicode::trim(language));
  auto text = tavrin::speech::transcript_only(samples, trimmed_language, false);
  if (!text) return std::unexpected(text.error().text());
  return std::string(base::unicode::trim(*text));
}

}  // namespace tavrin::kivra_ui::history
