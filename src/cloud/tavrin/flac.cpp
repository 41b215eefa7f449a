#include "tavrin/flac.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC++/encoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/pcm16.hpp"
#include "base/sat_cast.hpp"
#include "base/wav.hpp"

namespace tavrin::tavrin::flac {
namespace {

constexpr const char* kTarget = "tavrin::tavrin::flac";
constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kChunkSamples = kBufferBytes / 2;
constexpr int kNameTries = 32;

std::string os_error(int error) { return std::error_code(error, std::system_category()).message(); }

// The encoder's output: its own 8 KiB buffer over a second handle of the file. Writes go to the
// position the encoder keeps (pwrite), so the handle shared with the caller is never moved.
class FileEncoder final : public FLAC::Encoder::Stream {
 public:
  explicit FileEncoder(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }
  // The library's own destructor finishes an unfinished stream through the callbacks, which
  // must still exist then: finish here, with the output thrown away.
  ~FileEncoder() override {
    discarding_ = true;
    finish();
  }

  // The first write failure, if any.
  const std::optional<int>& io_error() const { return io_error_; }

  bool flush() {
    if (auto written = base::file::write_all_at(fd_, buffer_, offset_); !written) {
      io_error_ = written.error().code().value();
      return false;
    }
    offset_ += buffer_.size();
    buffer_.clear();
    return true;
  }

 protected:
  ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte bytes[], size_t count, uint32_t,
                                                  uint32_t) override {
    if (discarding_) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    while (count > 0) {
      const std::size_t take = std::min(count, kBufferBytes - buffer_.size());
      buffer_.insert(buffer_.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
      if (buffer_.size() == kBufferBytes && !flush()) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
      }
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  // The encoder seeks back at the end to complete the stream header (MD5, frame sizes).
  ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
    if (discarding_) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    if (!flush()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    offset_ = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
    *offset = offset_ + buffer_.size();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

 private:
  int fd_;
  std::uint64_t offset_ = 0;  // where the buffer's first byte goes
  std::vector<FLAC__byte> buffer_;
  std::optional<int> io_error_;
  bool discarding_ = false;
};

std::string encoder_state(const FileEncoder& encoder) {
  if (encoder.io_error()) return os_error(*encoder.io_error());
  return encoder.get_state().as_cstring();
}

// Deletes the temporary file unless the encoding got through.
struct RemoveUnlessKept {
  const std::filesystem::path& path;
  bool kept = false;
  ~RemoveUnlessKept() {
    if (!kept) ::unlink(path.c_str());
  }
};

// The encoding of one file: the temporary file, the encoder on its clone, the samples fed in.
class Encoding {
 public:
  static base::Result<std::unique_ptr<Encoding>> open(std::uint64_t samples) {
    TempFile temp = BASE_TRY(create_temp_file());
    auto encoding = std::unique_ptr<Encoding>(new Encoding(std::move(temp), samples));
    BASE_TRY(encoding->start());
    return encoding;
  }

  const std::filesystem::path& path() const { return temp_.path; }

  // Feeds signed 16-bit samples to the encoder.
  bool process(std::span<const std::int32_t> samples) {
    return encoder_->process_interleaved(samples.data(), static_cast<uint32_t>(samples.size()));
  }
  std::string encoder_error() const { return encoder_state(*encoder_); }

  base::Result<EncodedUpload> finish(std::chrono::steady_clock::time_point started) {
    if (!encoder_->finish() || !encoder_->flush()) {
      return std::unexpected(
          base::Report("could not finalize FLAC stream").caused_by(encoder_error()));
    }
    encoder_.reset();
    clone_ = FileHandle();
    if (::lseek(temp_.file.get(), 0, SEEK_SET) != 0) {
      return std::unexpected(base::errno_report("could not rewind temporary FLAC file"));
    }
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(temp_.path, error);
    if (error) {
      return std::unexpected(
          base::Report("could not read temporary FLAC file size").caused_by(error.message()));
    }
    log_encoded(size, started);
    remove_.kept = true;
    return EncodedUpload(temp_.path, size, std::move(temp_.file));
  }

 private:
  Encoding(TempFile temp, std::uint64_t samples) : temp_(std::move(temp)), samples_(samples) {}

  base::Result<void> start() {
    const int clone = ::fcntl(temp_.file.get(), F_DUPFD_CLOEXEC, 0);
    if (clone < 0) return std::unexpected(base::errno_report("could not clone temporary FLAC file"));
    clone_ = FileHandle(clone);
    encoder_ = std::make_unique<FileEncoder>(clone);
    // No padding block; every other setting is the library's default.
    encoder_->set_channels(1);
    encoder_->set_bits_per_sample(16);
    encoder_->set_sample_rate(16000);
    encoder_->set_total_samples_estimate(samples_);
    encoder_->set_metadata(static_cast<::FLAC__StreamMetadata**>(nullptr), 0);
    const ::FLAC__StreamEncoderInitStatus status = encoder_->init();
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      return std::unexpected(base::Report("could not initialize FLAC encoder")
                                 .caused_by(FLAC__StreamEncoderInitStatusString[status]));
    }
    return {};
  }

  void log_encoded(std::uint64_t flac_bytes, std::chrono::steady_clock::time_point started) const {
    const std::uint64_t wav_bytes = samples_ * 2 + 44;
    char saved[32];
    std::snprintf(saved, sizeof saved, "%.1f%%",
                  (1.0 - static_cast<double>(flac_bytes) / static_cast<double>(wav_bytes)) * 100.0);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    BASE_INFO(kTarget, "encoded recognition audio as FLAC", {"wav_bytes", wav_bytes},
              {"flac_bytes", flac_bytes}, {"saved_pct", saved},
              {"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())});
  }

  TempFile temp_;
  RemoveUnlessKept remove_{temp_.path};
  std::uint64_t samples_;
  FileHandle clone_;
  std::unique_ptr<FileEncoder> encoder_;
};

base::Result<void> read_exactly(const ByteReader& read, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t got = BASE_TRY(read(buffer.subspan(done)));
    if (got == 0) return std::unexpected(base::Report("failed to fill whole buffer"));
    done += got;
  }
  return {};
}

std::int32_t limit_sample(float sample) { return base::pcm16::from_float(sample); }

}  // namespace

EncodedUpload::~EncodedUpload() {
  if (!path_.empty() && file_.valid()) ::unlink(path_.c_str());
}

ByteReader fd_reader(int fd) {
  return [fd](std::span<char> buffer) -> base::Result<std::size_t> {
    auto got = base::file::read_some(fd, buffer);
    if (!got) return std::unexpected(base::Report(got.error().code()));
    return *got;
  };
}

base::Result<TempFile> create_temp_file() {
  // TMPDIR as it is, so that a folder that is gone fails the create with its own error.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path folder = tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp";
  const long pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::uint64_t n = TEMP_NAMES.fetch_add(1);
    std::filesystem::path path =
        folder / ("tavrin-upload-" + std::to_string(pid) + "-" + std::to_string(n) + ".flac");
    auto fd = base::file::open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd) return TempFile{std::move(*fd), std::move(path)};
    if (fd.error().code() == std::errc::file_exists) continue;
    return std::unexpected(fd.error().report("could not create temporary FLAC " + path.string()));
  }
  return std::unexpected(base::Report("could not allocate a temporary FLAC file"));
}

base::Result<EncodedUpload> encode_upload(const ByteReader& wav, std::uint64_t samples) {
  if (samples == 0) return std::unexpected(base::Report("cannot encode zero samples as FLAC"));
  const auto started = std::chrono::steady_clock::now();
  std::array<char, 44> header{};
  if (auto read = read_exactly(wav, header); !read) {
    return std::unexpected(
        std::move(read).error().context("could not read WAV header before FLAC encoding"));
  }
  if (!base::wav::Reader::open_memory(
                std::span(reinterpret_cast<const unsigned char*>(header.data()), header.size())).has_value()) {
    return std::unexpected(base::Report("expected a 16 kHz mono WAV stream for FLAC encoding"));
  }
  std::uint64_t pcm_bytes = 0;
  if (__builtin_mul_overflow(samples, std::uint64_t{2}, &pcm_bytes) ||
      pcm_bytes > UINT64_MAX - 44) {
    return std::unexpected(base::Report("recording length overflowed"));
  }
  auto encoding = BASE_TRY(Encoding::open(samples));

  std::array<char, kBufferBytes + 1> bytes{};  // one byte more for a sample split between reads
  std::array<std::int32_t, kChunkSamples> decoded{};
  std::size_t held = 0;
  std::uint64_t copied = 0;
  for (;;) {
    auto got = wav(std::span(bytes.data() + held, kBufferBytes));
    if (!got) {
      return std::unexpected(
          std::move(got).error().context("could not stream PCM audio into FLAC encoder"));
    }
    if (*got == 0) break;
    copied += *got;
    held += *got;
    const std::size_t whole = held / 2;
    for (std::size_t i = 0; i < whole; ++i) {
      const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
      const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
      decoded[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    if (whole > 0 && !encoding->process(std::span(decoded.data(), whole))) {
      return std::unexpected(base::Report("could not stream PCM audio into FLAC encoder")
                                 .caused_by(encoding->encoder_error()));
    }
    if (held % 2 == 1) bytes[0] = bytes[held - 1];
    held %= 2;
  }
  if (copied != pcm_bytes) {
    return std::unexpected(base::Report("WAV stream ended after " + std::to_string(copied) +
                                        " of " + std::to_string(pcm_bytes) + " PCM bytes"));
  }
  return encoding->finish(started);
}

base::Result<EncodedUpload> encode_samples(std::span<const float> samples) {
  if (samples.empty()) return std::unexpected(base::Report("cannot encode zero samples as FLAC"));
  const auto started = std::chrono::steady_clock::now();
  auto encoding = BASE_TRY(Encoding::open(samples.size()));
  std::array<std::int32_t, kChunkSamples> chunk{};
  for (std::size_t at = 0; at < samples.size(); at += kChunkSamples) {
    const std::size_t count = std::min(kChunkSamples, samples.size() - at);
    std::transform(samples.begin() + static_cast<std::ptrdiff_t>(at),
                   samples.begin() + static_cast<std::ptrdiff_t>(at + count), chunk.begin(),
                   limit_sample);
    if (!encoding->process(std::span(chunk.data(), count))) {
      return std::unexpected(base::Report("could not write PCM audio to FLAC encoder")
                                 .caused_by(encoding->encoder_error()));
    }
  }
  return encoding->finish(started);
}

}  // namespace tavrin::tavrin::flac
