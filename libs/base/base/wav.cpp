#include "base/wav.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "base/file.hpp"

namespace base::wav {

namespace {

constexpr std::size_t kBlock = 16 * 1024;

// Bytes in memory as libsndfile's virtual file: read from `bytes`, or written into `written`
// while `keep` is not reached (past it a write is counted and dropped).
struct Memory {
  std::span<const unsigned char> bytes;
  std::vector<unsigned char> written;
  std::size_t keep = SIZE_MAX;
  sf_count_t length = 0;
  sf_count_t at = 0;
};

sf_count_t memory_length(void* user) { return static_cast<Memory*>(user)->length; }
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const sf_count_t next = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : m.length + offset;
  m.at = std::max<sf_count_t>(next, 0);
  return m.at;
}
sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m.bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - m.at, 0, count);
  if (n > 0) std::memcpy(out, m.bytes.data() + m.at, static_cast<std::size_t>(n));
  m.at += n;
  return n;
}
sf_count_t memory_write(const void* in, sf_count_t count, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const auto at = static_cast<std::size_t>(m.at);
  if (at < m.keep) {
    const std::size_t n = std::min(static_cast<std::size_t>(count), m.keep - at);
    if (m.written.size() < at + n) m.written.resize(at + n);
    std::memcpy(m.written.data() + at, in, n);
  }
  m.at += count;
  m.length = std::max(m.length, m.at);
  return count;
}
sf_count_t memory_tell(void* user) { return static_cast<Memory*>(user)->at; }

SF_VIRTUAL_IO memory_io() { return {memory_length, memory_seek, memory_read, memory_write, memory_tell}; }

SF_INFO pcm16_info(const Format& format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.rate);
  info.channels = format.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return info;
}

Report sndfile_report(std::string what, SNDFILE* file) { return Report(std::move(what)).caused_by(sf_strerror(file)); }

struct Closer {
  SNDFILE* file;
  ~Closer() {
    if (file) sf_close(file);
  }
};

// Writes `frames` frames of `samples` (or of silence where it is empty) to `file`.
Result<void> write_frames(SNDFILE* file, std::span<const std::int16_t> samples, std::uint64_t frames,
                          std::uint16_t channels) {
  static const std::array<std::int16_t, kBlock> silence{};
  const std::uint64_t total = frames * channels;
  for (std::uint64_t at = 0; at < total;) {
    const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(total - at, kBlock));
    const std::int16_t* from = samples.empty() ? silence.data() : samples.data() + at;
    if (sf_write_short(file, from, n) != n) return std::unexpected(sndfile_report("could not write WAV audio", file));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

// --- Reader ------------------------------------------------------------------------------------

struct Reader::Source {
  SNDFILE* file = nullptr;
  Memory memory;
  ~Source() {
    if (file) sf_close(file);
  }
};

Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(const std::filesystem::path& path) {
  auto fd = file::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error().report("could not open " + path.string()));
  auto source = std::make_unique<Source>();
  SF_INFO info{};
  source->file = sf_open_fd(fd->get(), SFM_READ, &info, SF_TRUE);
  if (!source->file) return std::unexpected(Report("not a WAV file").caused_by(sf_strerror(nullptr)));
  (void)fd->release();  // closed with the file
  return start(std::move(source), path.string());
}

Result<Reader> Reader::open_memory(std::span<const unsigned char> bytes) {
  auto source = std::make_unique<Source>();
  source->memory.bytes = bytes;
  source->memory.length = static_cast<sf_count_t>(bytes.size());
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info{};
  source->file = sf_open_virtual(&io, SFM_READ, &info, &source->memory);
  if (!source->file) return std::unexpected(Report("not a WAV file").caused_by(sf_strerror(nullptr)));
  return start(std::move(source), "WAV bytes");
}

Result<Reader> Reader::start(std::unique_ptr<Source> source, const std::string& name) {
  SF_INFO info{};
  if (sf_command(source->file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info) != 0) {
    return std::unexpected(sndfile_report("could not read " + name, source->file));
  }
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) return std::unexpected(Report("not a WAV file"));
  Reader reader;
  reader.channels_ = static_cast<std::uint16_t>(info.channels);
  reader.rate_ = static_cast<std::uint32_t>(info.samplerate);
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: reader.bits_ = 8; break;
    case SF_FORMAT_PCM_16: reader.bits_ = 16; break;
    case SF_FORMAT_PCM_24: reader.bits_ = 24; break;
    case SF_FORMAT_PCM_32: reader.bits_ = 32; break;
    case SF_FORMAT_FLOAT: reader.bits_ = 32, reader.float_ = true; break;
    case SF_FORMAT_DOUBLE: reader.bits_ = 64, reader.float_ = true; break;
    default: break;
  }
  reader.frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  reader.declared_ = reader.frames_ * reader.channels_ * (reader.bits_ / 8);
  SF_CHUNK_INFO wanted{};
  std::memcpy(wanted.id, "data", 4);
  wanted.id_size = 4;
  if (SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(source->file, &wanted)) {
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(chunk, &found) == SF_ERR_NO_ERROR) reader.declared_ = found.datalen;
  }
  reader.stored_tag_ = reader.float_ ? 3 : reader.bits_ != 0 ? 1 : 0;
  reader.stored_bits_ = reader.bits_;
  std::memcpy(wanted.id, "fmt ", 4);
  if (SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(source->file, &wanted)) {
    std::array<unsigned char, 64> fmt{};
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(chunk, &found) == SF_ERR_NO_ERROR && found.datalen >= 16) {
      found.datalen = std::min<unsigned>(found.datalen, fmt.size());
      found.data = fmt.data();
      if (sf_get_chunk_data(chunk, &found) == SF_ERR_NO_ERROR) {
        const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(fmt[at] | fmt[at + 1] << 8); };
        reader.stored_tag_ = u16(0);
        reader.stored_bits_ = u16(14);
        // WAVE_FORMAT_EXTENSIBLE: valid bits at 18, the sub-format's tag opens its GUID at 24.
        if (reader.stored_tag_ == 0xFFFE && found.datalen >= 26) {
          if (u16(18) != 0) reader.stored_bits_ = u16(18);
          reader.stored_tag_ = u16(24);
        }
      }
    }
  }
  reader.source_ = std::move(source);
  return reader;
}

Result<void> Reader::seek_frame(std::uint64_t frame) {
  const auto to = static_cast<sf_count_t>(std::min(frame, frames_));
  if (sf_seek(source_->file, to, SEEK_SET) != to) return std::unexpected(sndfile_report("could not seek", source_->file));
  return {};
}

Result<std::size_t> Reader::read(std::span<std::int16_t> out) {
  const sf_count_t n = sf_read_short(source_->file, out.data(), static_cast<sf_count_t>(out.size()));
  if (n < 0 || sf_error(source_->file) != SF_ERR_NO_ERROR) {
    return std::unexpected(sndfile_report("could not read WAV audio", source_->file));
  }
  return static_cast<std::size_t>(n);
}

Result<std::size_t> Reader::read(std::span<float> out) {
  if (float_) {
    const sf_count_t n = sf_read_float(source_->file, out.data(), static_cast<sf_count_t>(out.size()));
    if (n < 0 || sf_error(source_->file) != SF_ERR_NO_ERROR) {
      return std::unexpected(sndfile_report("could not read WAV audio", source_->file));
    }
    return static_cast<std::size_t>(n);
  }
  std::array<std::int16_t, kBlock> block{};
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = std::min(out.size() - done, block.size());
    const std::size_t got = BASE_TRY(read(std::span(block.data(), want)));
    std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                   out.begin() + static_cast<std::ptrdiff_t>(done),
                   [](std::int16_t s) { return static_cast<float>(s) / 32767.0F; });
    done += got;
    if (got < want) break;
  }
  return done;
}

Result<std::size_t> Reader::read(std::span<std::int32_t> out) {
  const sf_count_t n = sf_read_int(source_->file, out.data(), static_cast<sf_count_t>(out.size()));
  if (n < 0 || sf_error(source_->file) != SF_ERR_NO_ERROR) {
    return std::unexpected(sndfile_report("could not read WAV audio", source_->file));
  }
  return static_cast<std::size_t>(n);
}

// --- Writer ------------------------------------------------------------------------------------

// --- Header sizes in place ---------------------------------------------------------------------

namespace {

// Where a RIFF WAV's header keeps what a repair or an update needs.
struct Layout {
  Format format;
  std::uint16_t block_align = 0;
  std::uint64_t data_size_at = 0;
  std::uint64_t data_start = 0;
};

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

Result<Layout> read_layout(std::span<const unsigned char> head, const std::string& name) {
  const std::size_t size = head.size();
  const auto refuse = [&] { return std::unexpected(Report(name + " is not a 16-bit PCM WAV file")); };
  if (size < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return refuse();
  Layout layout;
  bool pcm16 = false;
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::uint32_t length = le32(head.data() + at + 4);
    if (std::memcmp(head.data() + at, "fmt ", 4) == 0 && length >= 16 && at + 8 + 16 <= size) {
      const unsigned char* fmt = head.data() + at + 8;
      layout.format = {le32(fmt + 4), le16(fmt + 2)};
      layout.block_align = le16(fmt + 12);
      pcm16 = le16(fmt) == 1 && le16(fmt + 14) == 16 && layout.format.channels > 0 &&
              layout.block_align == 2 * layout.format.channels;
    } else if (std::memcmp(head.data() + at, "data", 4) == 0) {
      if (!pcm16) return refuse();
      layout.data_size_at = at + 4;
      layout.data_start = at + 8;
      return layout;
    }
    at += 8 + static_cast<std::size_t>(length) + (length & 1);
  }
  return refuse();
}

Result<void> put_le32(int fd, std::uint64_t at, std::uint64_t value, const std::string& name) {
  const auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
  const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                           static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  if (auto written = file::write_all_at(fd, bytes, at); !written) {
    return std::unexpected(Report("could not update the header of " + name).caused_by(written.error().message()));
  }
  return {};
}

// The RIFF size and the data size of a header whose data chunk ends the file.
Result<void> put_sizes(int fd, const Layout& layout, std::uint64_t data_bytes, const std::string& name) {
  BASE_TRY(put_le32(fd, 4, layout.data_start - 8 + data_bytes, name));
  return put_le32(fd, layout.data_size_at, data_bytes, name);
}

// The layout of an open file's header and the bytes after it.
struct Held {
  Layout layout;
  std::uint64_t bytes = 0;
};

Result<Held> held_by(int fd, const std::string& name) {
  std::array<unsigned char, 4096> head{};
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got < 0) return std::unexpected(errno_report("could not read " + name));
  Held out{BASE_TRY(read_layout(std::span(head.data(), static_cast<std::size_t>(got)), name)), 0};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_report("could not read " + name));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  out.bytes = length > out.layout.data_start ? length - out.layout.data_start : 0;
  return out;
}

}  // namespace

Result<Repaired> frames_held(const std::filesystem::path& path) {
  auto fd = file::open(path, O_RDONLY);
  if (!fd) return std::unexpected(Report(fd.error()));
  const Held held = BASE_TRY(held_by(fd->get(), path.string()));
  return Repaired{held.layout.format, held.bytes / held.layout.block_align, false};
}

Result<Repaired> repair_sizes(const std::filesystem::path& path) {
  auto fd = file::open(path, O_RDWR);
  if (!fd) return std::unexpected(Report(fd.error()));
  const std::string name = path.string();
  const auto [layout, held] = BASE_TRY(held_by(fd->get(), name));
  const std::uint64_t data_bytes = held - held % layout.block_align;
  std::array<unsigned char, 4> riff{}, data{};
  if (::pread(fd->get(), riff.data(), 4, 4) != 4 ||
      ::pread(fd->get(), data.data(), 4, static_cast<off_t>(layout.data_size_at)) != 4) {
    return std::unexpected(errno_report("could not read " + name));
  }
  Repaired out{layout.format, data_bytes / layout.block_align, false};
  if (le32(riff.data()) != layout.data_start - 8 + data_bytes || le32(data.data()) != data_bytes) {
    BASE_TRY(put_sizes(fd->get(), layout, data_bytes, name));
    out.changed = true;
  }
  if (held != data_bytes) {
    if (::ftruncate(fd->get(), static_cast<off_t>(layout.data_start + data_bytes)) != 0) {
      return std::unexpected(errno_report("could not cut " + name));
    }
    out.changed = true;
  }
  if (out.changed && ::fsync(fd->get()) != 0) return std::unexpected(errno_report("could not sync " + name));
  return out;
}

struct Writer::Sink {
  SNDFILE* file = nullptr;
  ~Sink() {
    if (file) sf_close(file);
  }
};

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::open(Fd fd, const Format& format) {
  Writer writer;
  writer.fd_ = std::move(fd);
  writer.sink_ = std::make_unique<Sink>();
  SF_INFO info = pcm16_info(format);
  writer.sink_->file = sf_open_fd(writer.fd_.get(), SFM_WRITE, &info, SF_FALSE);
  if (!writer.sink_->file) return std::unexpected(sndfile_report("could not start a WAV file", nullptr));
  // The header the library has just written is the one it writes for this format in memory.
  const std::vector<unsigned char> written = BASE_TRY(header(format, 0));
  const Layout layout = BASE_TRY(read_layout(written, "a new WAV file"));
  writer.data_size_at_ = layout.data_size_at;
  return writer;
}

Result<void> Writer::write(std::span<const std::int16_t> samples) {
  const auto n = static_cast<sf_count_t>(samples.size());
  if (sf_write_short(sink_->file, samples.data(), n) != n) {
    return std::unexpected(sndfile_report("could not write WAV audio", sink_->file));
  }
  data_bytes_ += samples.size() * sizeof(std::int16_t);
  return {};
}

Result<void> Writer::update_sizes() {
  Layout layout;
  layout.data_size_at = data_size_at_;
  layout.data_start = data_size_at_ + 4;
  return put_sizes(fd_.get(), layout, data_bytes_, "a WAV file being written");
}

Result<void> Writer::finish() {
  SNDFILE* file = std::exchange(sink_->file, nullptr);
  if (const int failed = sf_close(file); failed != 0) {
    return std::unexpected(Report("could not finish a WAV file").caused_by(sf_error_number(failed)));
  }
  return {};
}

// --- In memory ---------------------------------------------------------------------------------

namespace {

// Writes `frames` frames through libsndfile into memory, keeping at most `keep` bytes.
Result<std::vector<unsigned char>> write_memory(const Format& format, std::span<const std::int16_t> samples,
                                                std::uint64_t frames, bool header_only) {
  Memory memory;
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info = pcm16_info(format);
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!file) return std::unexpected(sndfile_report("could not start a WAV file", nullptr));
  Closer closer{file};
  if (header_only) memory.keep = memory.written.size();  // the samples are counted, not kept
  BASE_TRY(write_frames(file, samples, frames, format.channels));
  closer.file = nullptr;
  if (const int failed = sf_close(file); failed != 0) {
    return std::unexpected(Report("could not finish a WAV file").caused_by(sf_error_number(failed)));
  }
  return std::move(memory.written);
}

}  // namespace

Result<std::vector<unsigned char>> encode(const Format& format, std::span<const std::int16_t> samples) {
  const std::uint64_t frames = format.channels == 0 ? 0 : samples.size() / format.channels;
  return write_memory(format, samples.first(frames * format.channels), frames, false);
}

Result<std::vector<unsigned char>> header(const Format& format, std::uint64_t frames) {
  return write_memory(format, {}, frames, true);
}

}  // namespace base::wav
