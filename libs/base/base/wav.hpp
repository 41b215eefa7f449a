#pragma once
// WAV files read and written through libsndfile: a reader over a file or bytes in memory, a
// writer onto a descriptor that fills in the header's sizes as it finishes, and whole files or
// headers built in memory. Nothing else in the tree lays out a RIFF header by hand.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace base::wav {

struct Format {
  std::uint32_t rate = 16'000;
  std::uint16_t channels = 1;
};

// A WAV open for reading, positioned at its first frame. Integer samples read as floats are
// divided by 32767, so that a 16-bit sample and its float agree with the writers' scale.
class Reader {
 public:
  static Result<Reader> open(const std::filesystem::path& path);
  // Reads `bytes`, which must outlive the reader.
  static Result<Reader> open_memory(std::span<const unsigned char> bytes);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return rate_; }
  // The bits of one sample: 8, 16, 24 or 32 for integers, 32 or 64 for floats, 0 for any other
  // encoding (A-law, ADPCM, ...).
  std::uint16_t bits() const { return bits_; }
  bool is_float() const { return float_; }
  // The frames there are to read: the header's count, or fewer where the file ends before it.
  std::uint64_t frames() const { return frames_; }
  // The size its header gives the data, whether or not the file holds that much.
  std::uint64_t declared_data_bytes() const { return declared_; }
  // What the fmt chunk itself says: its format tag (1 integers, 3 floats; for an extensible
  // header the tag of its sub-format) and bits per sample (the valid bits of an extensible one).
  // libsndfile reports the container instead, so a 12-bit file reads as 16-bit through `bits`.
  // Without a readable fmt chunk, the values that `bits` and `is_float` stand for.
  std::uint16_t stored_tag() const { return stored_tag_; }
  std::uint16_t stored_bits() const { return stored_bits_; }

  Result<void> seek_frame(std::uint64_t frame);
  // Interleaved samples into `out`; the count read, 0 at the end.
  Result<std::size_t> read(std::span<std::int16_t> out);
  Result<std::size_t> read(std::span<float> out);
  // Integer samples at full scale: each width left-justified into 32 bits, so that a sample
  // divided by 2^31 is the sample divided by 2^(bits - 1).
  Result<std::size_t> read(std::span<std::int32_t> out);

 private:
  struct Source;
  Reader() = default;
  static Result<Reader> start(std::unique_ptr<Source> source, const std::string& name);
  std::unique_ptr<Source> source_;
  std::uint16_t channels_ = 0;
  std::uint32_t rate_ = 0;
  std::uint16_t bits_ = 0;
  bool float_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t declared_ = 0;
  std::uint16_t stored_tag_ = 0;
  std::uint16_t stored_bits_ = 0;
};

// 16-bit PCM written onto a descriptor it owns from its current position: the header at once
// with no data, the samples as they come, and the header's sizes by `finish`. A file left
// unfinished has a header that libsndfile takes as one not closed properly, and reads whole.
class Writer {
 public:
  static Result<Writer> open(Fd fd, const Format& format);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  int fd() const { return fd_.get(); }
  // Interleaved samples, a whole number of frames.
  Result<void> write(std::span<const std::int16_t> samples);
  // Brings the header's sizes up to what has been written so far, in place (two 4-byte writes),
  // so that a file whose writer dies reads as far as its last update.
  Result<void> update_sizes();
  // Writes the header's final sizes; the descriptor stays open for a sync.
  Result<void> finish();

 private:
  struct Sink;
  Writer() = default;
  Fd fd_;
  std::unique_ptr<Sink> sink_;
  std::uint64_t data_size_at_ = 0;  // where the header keeps the data chunk's size
  std::uint64_t data_bytes_ = 0;
};

// What `frames_held` and `repair_sizes` found in a file.
struct Repaired {
  Format format;
  std::uint64_t frames = 0;
  bool changed = false;  // whether the header or the length had to change
};
// The whole frames a 16-bit PCM WAV's file holds after its header, whatever the header says;
// nothing is written.
Result<Repaired> frames_held(const std::filesystem::path& path);
// Gives the header of a 16-bit PCM WAV whose writer died the sizes of the whole frames its file
// holds, and cuts off a partial frame at its end. A file that is not such a WAV is refused.
Result<Repaired> repair_sizes(const std::filesystem::path& path);

// A whole 16-bit PCM WAV of the interleaved `samples`.
Result<std::vector<unsigned char>> encode(const Format& format, std::span<const std::int16_t> samples);
// The header of a 16-bit PCM WAV of `frames` frames, for a stream that sends its samples after.
Result<std::vector<unsigned char>> header(const Format& format, std::uint64_t frames);

}  // namespace base::wav
