// Ogg, WebM and Matroska audio to WAV: libavformat demuxes the bytes from memory, libavcodec
// decodes Vorbis and libopus decodes Opus, so that the stream's own pre-skip, output gain and end
// trimming are applied here exactly once.

#include "kivra/video/foreign.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/pcm16.hpp"
#include "base/wav.hpp"
#include "platform/http.hpp"

namespace kivra::video::foreign {

namespace {

namespace fs = std::filesystem;
namespace http = ::platform::http;

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kWriteBuffer = 8 * 1024;
constexpr std::uint64_t kMostSamples = 0x7FFFFFEE;
constexpr std::uint64_t kMostDataBytes = 0xFFFFFFDA;
constexpr std::size_t kHeaderBytes = 44;
constexpr int kOpusRate = 48'000;
constexpr int kOpusMostFrames = 5'760;  // 120 ms at 48 kHz, Opus's longest packet
constexpr auto kStaleAfter = std::chrono::hours(24);
const std::string kTooLong = "too long to decode (a WAV holds about 6 hours of 48 kHz stereo)";

// The process's decodes, counted from 0 by the process that makes them (a forked child starts
// again): its first decode sweeps the folder, and each names one file.
struct Decodes {
  std::mutex lock;
  pid_t pid = 0;
  std::uint64_t next = 0;
  // The next number, and whether it is the process's first.
  std::pair<std::uint64_t, bool> take() {
    const std::lock_guard guard(lock);
    const bool first = pid != ::getpid();
    if (first) {
      pid = ::getpid();
      next = 0;
    }
    return {next++, first};
  }
};
Decodes decodes;

std::string write_failure(const std::string& why) { return "can't write decoded audio: " + why; }

std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Removes our own regular files older than a day; links and other users' entries are left.
void remove_stale(const fs::path& folder) {
  std::error_code error;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    if (now - modified > kStaleAfter) ::unlink(entry.path().c_str());
  }
}

// The WAV being written: a new file of ours (a name taken, or a planted link, moves on to the
// next number), samples through a buffer after room for the header.
class WavFile {
 public:
  static std::variant<WavFile, std::string> create(const fs::path& folder) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const auto [n, first] = decodes.take();
      if (first) remove_stale(folder);
      const fs::path path = folder / (std::to_string(::getpid()) + "-" + std::to_string(n) + ".wav");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return WavFile(base::Fd(fd), path);
      if (errno != EEXIST) return write_failure(std::strerror(errno));
    }
    return write_failure("no free file name");
  }
  WavFile(WavFile&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), buffer_(std::move(other.buffer_)),
        samples_(other.samples_), kept_(other.kept_) {}
  WavFile& operator=(WavFile&&) = delete;
  // A file not finished is removed: a failed decode leaves nothing behind.
  ~WavFile() {
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }

  std::optional<std::string> write(std::span<const std::int16_t> samples) {
    if (samples_ + samples.size() >= kMostSamples) return kTooLong;
    for (const std::int16_t s : samples) {
      buffer_.push_back(static_cast<unsigned char>(s & 0xFF));
      buffer_.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
      if (buffer_.size() >= kWriteBuffer) {
        if (auto failed = flush()) return failed;
      }
    }
    samples_ += samples.size();
    return std::nullopt;
  }
  std::uint64_t samples() const { return samples_; }

  // Keeps the first `samples`, writes the header and closes.
  std::optional<std::string> finish(std::uint64_t samples, std::uint32_t rate, std::uint32_t channels) {
    if (auto failed = flush()) return failed;
    const std::uint64_t data = samples * 2;
    if (data >= (1ULL << 32) || data > kMostDataBytes) return kTooLong;
    if (channels >= 32'768) return std::string("too many channels");
    if (std::uint64_t{rate} * channels * 2 > 0xFFFFFFFFULL) return std::string("sample rate too high");
    auto header = base::wav::header(base::wav::Format{rate, static_cast<std::uint16_t>(channels)}, samples / channels);
    if (!header || header->size() != kHeaderBytes) return write_failure("the WAV header could not be made");
    if (::ftruncate(fd_.get(), static_cast<off_t>(kHeaderBytes + data)) != 0 ||
        !base::file::write_all_at(fd_.get(), *header, 0) || fd_.close()) {
      return write_failure(std::strerror(errno));
    }
    kept_ = true;
    return std::nullopt;
  }
  const fs::path& path() const { return path_; }

 private:
  WavFile(base::Fd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {
    buffer_.assign(kHeaderBytes, 0);
  }
  std::optional<std::string> flush() {
    if (buffer_.empty()) return std::nullopt;
    if (!base::file::write_all(fd_.get(), std::span<const unsigned char>(buffer_))) return write_failure(std::strerror(errno));
    buffer_.clear();
    return std::nullopt;
  }

  base::Fd fd_;
  fs::path path_;
  std::vector<unsigned char> buffer_;
  std::uint64_t samples_ = 0;
  bool kept_ = false;
};

// The bytes libavformat reads through its custom I/O.
struct Memory {
  const std::string* bytes;
  std::size_t at = 0;
};

int read_memory(void* opaque, std::uint8_t* out, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const std::size_t left = m->bytes->size() - m->at;
  if (left == 0) return AVERROR_EOF;
  const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
  std::memcpy(out, m->bytes->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(m->bytes->size());
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t to = offset;
  if ((whence & 3) == SEEK_CUR) to += static_cast<std::int64_t>(m->at);
  if ((whence & 3) == SEEK_END) to += size;
  if (to < 0 || to > size) return -1;
  m->at = static_cast<std::size_t>(to);
  return to;
}

struct Demuxer {
  Memory memory;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  ~Demuxer() {
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The granule position of the last Ogg page of the stream with this serial number: the stream's
// length in 48 kHz frames, pre-skip included.
std::optional<std::uint64_t> last_granule(const std::string& bytes, std::uint32_t serial) {
  std::optional<std::uint64_t> found;
  for (std::size_t at = bytes.find("OggS"); at != std::string::npos && at + 27 <= bytes.size(); at = bytes.find("OggS", at + 4)) {
    std::uint64_t granule = 0;
    std::uint32_t page_serial = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | static_cast<unsigned char>(bytes[at + 6 + i]);
    for (int i = 3; i >= 0; --i) page_serial = page_serial << 8 | static_cast<unsigned char>(bytes[at + 14 + i]);
    if (page_serial == serial && granule != ~std::uint64_t{0}) found = granule;
  }
  return found;
}

std::optional<std::uint32_t> first_opus_serial(const std::string& bytes) {
  const auto head = bytes.find("OpusHead");
  if (head == std::string::npos || head < 28) return std::nullopt;
  const std::size_t page = bytes.rfind("OggS", head);
  if (page == std::string::npos || page + 18 > bytes.size()) return std::nullopt;
  std::uint32_t serial = 0;
  for (int i = 3; i >= 0; --i) serial = serial << 8 | static_cast<unsigned char>(bytes[page + 14 + i]);
  return serial;
}

struct OpusDecoderRef {
  OpusDecoder* decoder = nullptr;
  ~OpusDecoderRef() {
    if (decoder != nullptr) opus_decoder_destroy(decoder);
  }
};

struct CodecRef {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~CodecRef() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

std::variant<Wav, std::string> decode_into(const std::string& bytes, WavFile& wav) {
  Demuxer demux{Memory{&bytes}};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBuffer));
  demux.io = avio_alloc_context(buffer, kReadBuffer, 0, &demux.memory, read_memory, nullptr, seek_memory);
  if (demux.io == nullptr) {
    av_free(buffer);
    return std::string("can't decode this audio: out of memory");
  }
  demux.format = avformat_alloc_context();
  demux.format->pb = demux.io;
  demux.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (const int error = avformat_open_input(&demux.format, nullptr, nullptr, nullptr); error < 0) {
    // libavformat reads on to the first packet: a stream of headers alone ends here.
    if (error == AVERROR_EOF) return std::string("no audio decoded");
    return "can't decode this audio: " + av_text(error);
  }
  avformat_find_stream_info(demux.format, nullptr);
  const AVStream* track = nullptr;
  for (unsigned i = 0; i < demux.format->nb_streams; ++i) {
    const AVCodecID id = demux.format->streams[i]->codecpar->codec_id;
    if (id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS) {
      track = demux.format->streams[i];
      break;
    }
  }
  if (track == nullptr) return std::string("no Vorbis or Opus audio track");
  const AVCodecParameters* params = track->codecpar;
  CodecRef codec;
  codec.packet = av_packet_alloc();
  std::vector<std::int16_t> samples;
  std::uint32_t channels = 0;
  std::uint32_t rate = params->sample_rate > 0 ? static_cast<std::uint32_t>(params->sample_rate) : kOpusRate;

  const bool opus = params->codec_id == AV_CODEC_ID_OPUS;
  OpusDecoderRef opus_decoder;
  std::uint32_t pre_skip = 0;
  std::uint32_t to_skip = 0;
  float gain = 1.0F;
  std::vector<float> pcm;
  if (opus) {
    const std::uint8_t* head = params->extradata;
    if (head == nullptr || params->extradata_size <= 18 || std::memcmp(head, "OpusHead", 8) != 0) {
      return std::string("Opus track without an OpusHead header");
    }
    const int count = head[9];
    pre_skip = static_cast<std::uint32_t>(head[10] | head[11] << 8);
    const auto gain_q8 = static_cast<std::int16_t>(head[16] | head[17] << 8);
    if ((count != 1 && count != 2) || head[18] != 0) {
      return "Opus with " + std::to_string(count) + " channels isn't supported (mono and stereo are)";
    }
    int error = 0;
    opus_decoder.decoder = opus_decoder_create(kOpusRate, count, &error);
    if (opus_decoder.decoder == nullptr) return "Opus: " + std::string(opus_strerror(error));
    channels = static_cast<std::uint32_t>(count);
    rate = kOpusRate;
    to_skip = pre_skip;
    gain = static_cast<float>(std::pow(10.0, gain_q8 / 256.0 / 20.0));
    pcm.resize(static_cast<std::size_t>(kOpusMostFrames) * channels);
  } else {
    const AVCodec* vorbis = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
    codec.context = vorbis != nullptr ? avcodec_alloc_context3(vorbis) : nullptr;
    if (codec.context == nullptr) return std::string("can't decode this audio: no Vorbis decoder");
    avcodec_parameters_to_context(codec.context, params);
    if (const int error = avcodec_open2(codec.context, vorbis, nullptr); error < 0) {
      return "can't decode this audio: " + av_text(error);
    }
    codec.frame = av_frame_alloc();
  }

  // Vorbis frames as interleaved 16-bit samples, written; the format follows the last frame.
  const auto drain_vorbis = [&]() -> std::optional<std::string> {
    while (true) {
      const int got = avcodec_receive_frame(codec.context, codec.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return std::nullopt;
      if (got == AVERROR_INVALIDDATA) continue;
      if (got < 0) return "can't decode this audio: " + av_text(got);
      const AVFrame* f = codec.frame;
      const int n = f->ch_layout.nb_channels;
      channels = static_cast<std::uint32_t>(n);
      rate = static_cast<std::uint32_t>(f->sample_rate);
      samples.resize(static_cast<std::size_t>(f->nb_samples) * n);
      const bool planar = f->format == AV_SAMPLE_FMT_FLTP;
      for (int i = 0; i < f->nb_samples; ++i) {
        for (int c = 0; c < n; ++c) {
          const float v = planar ? reinterpret_cast<const float*>(f->extended_data[c])[i]
                                 : reinterpret_cast<const float*>(f->extended_data[0])[i * n + c];
          const float scaled = std::trunc(std::clamp(v, -1.0F, 1.0F) * 32768.0F);
          samples[static_cast<std::size_t>(i) * n + c] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
        }
      }
      if (auto failed = wav.write(samples)) return failed;
    }
  };

  while (true) {
    const int read = av_read_frame(demux.format, codec.packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) return "can't decode this audio: " + av_text(read);
    if (codec.packet->stream_index != track->index) {
      av_packet_unref(codec.packet);
      continue;
    }
    if (opus) {
      const int frames = opus_decode_float(opus_decoder.decoder, codec.packet->data, codec.packet->size, pcm.data(),
                                           kOpusMostFrames, 0);
      av_packet_unref(codec.packet);
      if (frames == OPUS_INVALID_PACKET) continue;  // a damaged packet is left out
      if (frames < 0) return "Opus: " + std::string(opus_strerror(frames));
      const std::uint32_t skipped = std::min<std::uint32_t>(to_skip, static_cast<std::uint32_t>(frames));
      to_skip -= skipped;
      samples.clear();
      for (std::size_t i = std::size_t{skipped} * channels; i < static_cast<std::size_t>(frames) * channels; ++i) {
        samples.push_back(base::pcm16::from_float(pcm[i] * gain));
      }
      if (auto failed = wav.write(samples)) return *failed;
    } else {
      const int sent = avcodec_send_packet(codec.context, codec.packet);
      av_packet_unref(codec.packet);
      if (sent < 0 && sent != AVERROR_INVALIDDATA) return "can't decode this audio: " + av_text(sent);
      if (auto failed = drain_vorbis()) return *failed;
    }
  }
  if (!opus) {
    avcodec_send_packet(codec.context, nullptr);
    if (auto failed = drain_vorbis()) return *failed;
  }
  if (channels == 0 || wav.samples() == 0) return std::string("no audio decoded");
  std::uint64_t keep = wav.samples();
  // An Ogg Opus stream's last granule says where its audio ends: what the encoder padded after
  // it is cut.
  if (opus && bytes.starts_with("OggS")) {
    if (const auto serial = first_opus_serial(bytes)) {
      if (const auto frames = last_granule(bytes, *serial)) {
        const std::uint64_t remain = *frames > pre_skip ? (*frames - pre_skip) * channels : 0;
        if (remain != 0 && remain <= keep) keep = remain;
      }
    }
  }
  if (auto failed = wav.finish(keep, rate, channels)) return *failed;
  return Wav{wav.path()};
}

// The bytes of a file or an address, or the message.
std::variant<std::string, std::pair<std::string, bool>> fetch(const MediaSource& source, const Headers& headers) {
  if (source.kind == MediaSource::Kind::Path) {
    auto bytes = base::file::read_regular_file(source.location);
    if (!bytes) return std::pair{"can't read " + source.location + ": " + bytes.error().code().message(), false};
    return std::move(*bytes);
  }
  if (auto fault = header_fault(headers)) return std::pair{std::move(*fault), false};
  // The element's headers are its app's to choose: they follow redirects as libcurl lets them, the
  // proxy is the environment's, and only the connection has a time limit.
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.head_timeout = std::chrono::milliseconds::max();
  options.body_timeout = std::chrono::milliseconds::max();
  options.max_redirects = std::numeric_limits<unsigned>::max();
  options.tokens_follow_redirects = true;
  options.environment_proxy = true;
  options.statuses_as_answers = true;
  http::Request request;
  request.url = source.location;
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  auto response = http::Client(std::move(options)).send(request);
  if (!response) {
    const http::HttpError& error = response.error();
    return std::pair{error.summary.empty() ? error.message() : error.summary, false};
  }
  const std::uint16_t status = response->head.status;
  if (status < 200 || status > 299) return std::pair{"HTTP " + std::to_string(status), false};
  return std::move(response->body);
}

}  // namespace

std::optional<std::string> header_fault(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    const bool bad_name = name.empty() || name.find_first_of(":\r\n \t") != std::string::npos;
    if (bad_name || value.find_first_of("\r\n") != std::string::npos) {
      return std::string("a request header has a line break in it, or a name that is empty or holds a colon or a space");
    }
  }
  return std::nullopt;
}

bool looks_foreign(const std::string& bytes) {
  return bytes.starts_with("OggS") || bytes.starts_with("\x1A\x45\xDF\xA3");
}

std::variant<fs::path, std::string> audio_folder() {
  auto folder = base::file::user_private_folder("kivra-audio");
  if (!folder) return write_failure(folder.error().message());
  return *folder;
}

std::variant<Wav, std::string> decode_to_wav(const std::string& bytes) {
  auto folder = audio_folder();
  if (auto* failed = std::get_if<std::string>(&folder)) return *failed;
  auto made = WavFile::create(std::get<fs::path>(folder));
  if (auto* failed = std::get_if<std::string>(&made)) return *failed;
  return decode_into(bytes, std::get<WavFile>(made));
}

Loaded load(const MediaSource& source, const Headers& headers, bool lenient) {
  auto fetched = fetch(source, headers);
  if (auto* failed = std::get_if<std::pair<std::string, bool>>(&fetched)) {
    if (lenient) return std::monostate{};
    return failed->first;
  }
  const std::string& bytes = std::get<std::string>(fetched);
  if (lenient && !looks_foreign(bytes)) return std::monostate{};
  auto decoded = decode_to_wav(bytes);
  if (auto* wav = std::get_if<Wav>(&decoded)) return *wav;
  return std::get<std::string>(decoded);
}

}  // namespace kivra::video::foreign
