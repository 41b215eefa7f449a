#include "vision/video.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/json_record.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "base/wav.hpp"
#include "marvex_capture/helper.hpp"

namespace tavrin::vision::video {

namespace fs = std::filesystem;

namespace {

struct ProbeFormat {
  std::optional<std::string> duration;
};
struct ProbeStream {
  std::string codec_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct ProbeReply {
  std::optional<ProbeFormat> format;
  std::vector<ProbeStream> streams;
};

const base::json::Record<ProbeFormat>& json_record(base::json::For<ProbeFormat>) {
  static const auto record =
      base::json::record<ProbeFormat>("ProbeFormat", base::json::field("duration", &ProbeFormat::duration));
  return record;
}
const base::json::Record<ProbeStream>& json_record(base::json::For<ProbeStream>) {
  using base::json::field;
  static const auto record = base::json::record<ProbeStream>(
      "Stream", field("codec_type", &ProbeStream::codec_type).required(), field("width", &ProbeStream::width),
      field("height", &ProbeStream::height));
  return record;
}
const base::json::Record<ProbeReply>& json_record(base::json::For<ProbeReply>) {
  using base::json::field;
  static const auto record = base::json::record<ProbeReply>("ProbeReply", field("format", &ProbeReply::format),
                                                            field("streams", &ProbeReply::streams));
  return record;
}

// A finished program's exit status with what it wrote to its standard output and error.
struct Collected {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with standard input discarded and both its output streams read to their end
// together, so that neither fills while the other is read. Fails only when it cannot start.
base::Result<Collected> run_collecting(const std::vector<std::string>& argv) {
  base::process::ConnectOptions options;
  auto child = BASE_TRY(base::process::start_connected(argv, options));
  Collected collected;
  pollfd fds[2] = {{child.output.get(), POLLIN, 0}, {child.error.get(), POLLIN, 0}};
  std::string* sinks[2] = {&collected.out, &collected.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  collected.status = child.child.wait();
  return collected;
}

std::string trimmed_error(const std::string& err) {
  return std::string(base::unicode::trim(base::unicode::utf8_lossy(err)));
}

// Reads exactly `size` bytes unless the stream ends first; the count read, or the read's error.
base::Result<std::size_t> read_frame(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::Report("could not read decoded video frames").caused_by(std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

base::Result<std::size_t> frames_with_ffmpeg(const fs::path& path, const MediaProbe& probe, std::uint32_t longest_edge,
                                             const std::atomic<bool>& cancel, analyzer::FrameAnalyzer& analyzer,
                                             std::vector<FrameObservation>& observations, float fps) {
  const auto [width, height] = frame_size(probe.width, probe.height, longest_edge);
  base::process::ConnectOptions options;
  // Its messages are not read here: discarded, they can never fill a pipe and stall the frames.
  options.error = base::process::Stream::null;
  auto started = base::process::start_connected(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", media_argument(path), "-vf",
       "fps=" + rate_text(fps) + ",scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo",
       "-pix_fmt", "rgb24", "pipe:1"},
      options);
  if (!started) {
    return std::unexpected(base::Report("could not start ffmpeg to decode video frames").caused_by(started.error().alternate()));
  }
  auto child = std::move(*started);
  if (!child.output) return std::unexpected(base::Report("ffmpeg had no stdout"));
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  std::vector<std::uint8_t> buffer(frame_bytes);
  std::size_t analysed = 0;
  bool cancelled = false;
  for (std::uint64_t i = 0;; ++i) {
    if (cancel.load()) {
      cancelled = true;
      break;
    }
    auto got = read_frame(child.output.get(), buffer.data(), frame_bytes);
    if (!got) {
      child.child.kill();
      child.child.wait();
      return std::unexpected(std::move(got.error()));
    }
    if (*got < frame_bytes) break;
    const auto t_ms = static_cast<std::uint64_t>(std::llround(static_cast<double>(i) * 1000.0 / fps));
    auto frame = RgbImage::from_bytes(std::move(buffer), width, height);
    auto analysed_frame = analyze_frame(analyzer, observations, t_ms, *frame);
    buffer = std::move(*frame).take_bytes();
    buffer.resize(frame_bytes);
    if (!analysed_frame) {
      child.child.kill();
      child.child.wait();
      return std::unexpected(std::move(analysed_frame.error()));
    }
    ++analysed;
  }
  if (cancelled) child.child.kill();
  child.output.reset();
  const int status = child.child.wait();
  if (status != 0 && !cancelled && analysed == 0) {
    return std::unexpected(base::Report("ffmpeg failed while decoding " + path.string()));
  }
  return analysed;
}

base::Result<std::size_t> frames_with_helper(const fs::path& path, const MediaProbe& probe, std::uint32_t longest_edge,
                                             const std::atomic<bool>& cancel, analyzer::FrameAnalyzer& analyzer,
                                             std::vector<FrameObservation>& observations, float fps) {
  const std::vector<std::uint64_t> stamps = helper_stamps(probe.duration_ms, fps);
  const auto batch = static_cast<std::size_t>(std::max<long long>(1, std::llround(fps * 30.0F)));
  std::size_t analysed = 0;
  for (std::size_t first = 0; first < stamps.size(); first += batch) {
    if (cancel.load()) break;
    const std::size_t end = std::min(stamps.size(), first + batch);
    marvex_capture::helper::At at{std::vector<std::uint64_t>(stamps.begin() + static_cast<std::ptrdiff_t>(first),
                                                             stamps.begin() + static_cast<std::ptrdiff_t>(end))};
    auto frames = marvex_capture::helper::frames(fs::absolute(path), at, longest_edge);
    if (!frames) return std::unexpected(base::Report("could not decode frames: " + frames.error().alternate()));
    for (auto& rgba : *frames) {
      if (cancel.load()) break;
      auto image = RgbImage::from_bytes(rgb_from_rgba(rgba.rgba), rgba.width, rgba.height);
      if (!image) continue;  // a frame whose pixels do not fill its size is no frame
      BASE_TRY(analyze_frame(analyzer, observations, rgba.t, *image));
      ++analysed;
    }
  }
  return analysed;
}

}  // namespace

std::string media_argument(const fs::path& path) { return "file:" + fs::absolute(path).string(); }

bool tool_available(const std::string& program) {
  auto status = base::process::run({program, "-version"});
  return status && *status == 0;
}

base::Result<MediaProbe> read_probe_reply(std::string_view json) {
  const ProbeReply reply = BASE_TRY(base::json::read_text<ProbeReply>(json));
  MediaProbe probe;
  bool seen_video = false;
  for (const ProbeStream& stream : reply.streams) {
    if (stream.codec_type == "video" && !seen_video) {
      seen_video = true;  // the first video stream gives the size, whatever it is
      probe.width = stream.width;
      probe.height = stream.height;
    }
    if (stream.codec_type == "audio") probe.has_audio = true;
  }
  probe.has_video = probe.width != 0 && probe.height != 0;
  if (reply.format && reply.format->duration) {
    const std::string& text = *reply.format->duration;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc() && end == text.data() + text.size() && std::isfinite(seconds) && seconds >= 0) {
      probe.duration_ms = static_cast<std::uint64_t>(std::llround(seconds * 1000.0));
    }
  }
  return probe;
}

base::Result<MediaProbe> probe_media(const fs::path& path) {
  if (!tool_available("ffprobe")) {
    auto helper = marvex_capture::helper::probe(fs::absolute(path));
    if (!helper) return std::unexpected(base::Report("could not probe " + path.string() + ": " + helper.error().alternate()));
    MediaProbe probe;
    probe.duration_ms = helper->duration_ms;
    probe.width = helper->width;
    probe.height = helper->height;
    probe.has_video = probe.width != 0 && probe.height != 0;
    probe.has_audio = helper->audio_tracks > 0;
    return probe;
  }
  // The reply comes on standard output: a file of a known name in the shared temporary folder
  // would be one that anyone could plant a link at.
  auto ran = run_collecting({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                             media_argument(path)});
  if (!ran) {
    return std::unexpected(base::Report("could not run ffprobe (install the ffmpeg package)").caused_by(ran.error().alternate()));
  }
  if (ran->status != 0) {
    return std::unexpected(base::Report("ffprobe failed on " + path.string() + ": " + trimmed_error(ran->err)));
  }
  return read_probe_reply(ran->out);
}

base::Result<std::uint64_t> convert_audio(const fs::path& input, const fs::path& output) {
  // FFmpeg's program is the one converter on Linux; without it there is nothing to fall back on.
  if (!tool_available("ffmpeg")) {
    return std::unexpected(base::Report("could not extract audio from " + input.string() +
                                        ": ffmpeg is not installed (install the ffmpeg package)"));
  }
  auto ran = run_collecting({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media_argument(input), "-vn", "-ac", "1",
                             "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav", media_argument(output)});
  if (!ran) return std::unexpected(base::Report("could not run ffmpeg to extract audio").caused_by(ran.error().alternate()));
  if (ran->status != 0) {
    return std::unexpected(
        base::Report("ffmpeg could not extract audio from " + input.string() + ": " + trimmed_error(ran->err)));
  }
  auto reader = base::wav::Reader::open(output);
  if (!reader) {
    return std::unexpected(base::Report("extracted WAV is unreadable: " + output.string()).caused_by(reader.error().alternate()));
  }
  if (reader->sample_rate() != 16000 || reader->channels() != 1) {
    return std::unexpected(base::Report("unexpected extracted audio format (" + std::to_string(reader->sample_rate()) +
                                        " Hz, " + std::to_string(reader->channels()) + " ch)"));
  }
  return reader->frames();
}

base::Result<std::size_t> analyze_video(const fs::path& path, std::uint32_t longest_edge, const std::atomic<bool>& cancel,
                                        analyzer::FrameAnalyzer& analyzer, std::vector<FrameObservation>& observations,
                                        float fps) {
  const MediaProbe probe = BASE_TRY(probe_media(path));
  if (!probe.has_video) return std::size_t{0};
  fps = clamp_rate(fps);
  if (tool_available("ffmpeg")) return frames_with_ffmpeg(path, probe, longest_edge, cancel, analyzer, observations, fps);
  if (probe.duration_ms > 0) return frames_with_helper(path, probe, longest_edge, cancel, analyzer, observations, fps);
  return std::size_t{0};
}

base::Result<void> analyze_frame(analyzer::FrameAnalyzer& analyzer, std::vector<FrameObservation>& observations,
                                 std::uint64_t t_ms, const RgbImage& frame) {
  observations.push_back(BASE_TRY(analyzer.track_face(t_ms, frame, analyzer::FrameKind::video)));
  return {};
}

float clamp_rate(float fps) {
  if (std::isnan(fps)) return 0.25F;
  return std::clamp(fps, 0.25F, 10.0F);
}

std::string rate_text(float fps) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, fps);
  return error == std::errc() ? std::string(text, end) : std::string("2");
}

std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t longest_edge) {
  const std::uint32_t m = std::max({width, height, 1U});
  double w = width;
  double h = height;
  if (longest_edge != 0 && longest_edge < m) {
    const double scale = static_cast<double>(longest_edge) / m;
    w = std::round(w * scale);
    h = std::round(h * scale);
  }
  const auto even = [](double side) {
    auto value = static_cast<std::uint32_t>(side);
    value -= value % 2;
    return value < 3 ? 2U : value;
  };
  return {even(w), even(h)};
}

std::vector<std::uint64_t> helper_stamps(std::uint64_t duration_ms, float fps) {
  const auto step = static_cast<std::uint64_t>(std::max<long long>(100, std::llround(1000.0 / clamp_rate(fps))));
  std::vector<std::uint64_t> stamps;
  const std::uint64_t count = (duration_ms + step - 1) / step;
  for (std::uint64_t i = 0; i < count; ++i) stamps.push_back(i * step);
  return stamps;
}

}  // namespace tavrin::vision::video
