#include "kivra/tooling/record.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "kivra/render/offscreen.hpp"

namespace kivra::tooling::record {

// What a writer thread ended with: success, its error, or a panic.
struct Writer::Outcome {
  std::mutex mutex;
  std::optional<std::expected<void, Error>> result;  // under mutex; none while running
  void set(std::expected<void, Error> value) {
    std::lock_guard lock(mutex);
    result = std::move(value);
  }
  std::expected<void, Error> get(std::string_view panicked) {
    std::lock_guard lock(mutex);
    if (!result) return std::unexpected(Error(ErrorKind::writer, std::string(panicked)));
    return *result;
  }
};

namespace {

const std::vector<std::string>& codec_arguments(const std::string& extension) {
  static const std::vector<std::string> mp4 = {
      "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-vf",
      "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
      "-color_primaries", "bt709", "-color_trc", "bt709", "-movflags", "+faststart"};
  static const std::vector<std::string> mov = {
      "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-vf",
      "scale=out_color_matrix=bt709:out_range=tv", "-vendor", "apl0", "-colorspace", "bt709", "-color_primaries",
      "bt709", "-color_trc", "bt709"};
  static const std::vector<std::string> webm = {
      "-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4", "-vf",
      "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
      "-color_primaries", "bt709", "-color_trc", "bt709"};
  static const std::vector<std::string> none;
  if (extension == "mp4") return mp4;
  if (extension == "mov") return mov;
  if (extension == "webm") return webm;
  return none;
}

// The encoder thread's child: killed and reaped when it has not ended, so none is left behind.
// Frames go into the pipe by reference (vmsplice): ffmpeg's read is then their only copy. A frame
// stays in `in_pipe`, unchanged, until it cannot be in the pipe any more: the pipe holds
// `pipe_frames` frames' pages at most, and pages leave it in order, only once read. The members
// go after the destructor's body, so the frames outlive the child.
struct Encoder {
  base::process::Child child;
  base::Fd input;
  std::filesystem::path path;
  std::deque<Frame> in_pipe;
  std::size_t pipe_frames = 0;  // 0: the frames are written, copied into the pipe
  ~Encoder() {
    input = base::Fd();
    if (child.pid() > 0 && !child.try_wait()) {
      child.kill();
      (void)child.wait();
    }
  }

  // Hands one frame to ffmpeg; the error of the write that failed.
  std::expected<void, std::error_code> put(Frame frame) {
    std::span<const unsigned char> rest(frame.data(), frame.size());
    bool spliced = false;
    while (pipe_frames > 0 && !rest.empty()) {
      iovec part{const_cast<unsigned char*>(rest.data()), rest.size()};
      const ssize_t n = ::vmsplice(input.get(), &part, 1, 0);
      if (n > 0) {
        spliced = true;
        rest = rest.subspan(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        // No splicing here: the rest of the run writes. What was spliced stays kept until the end,
        // since written bytes may share the pipe's pages and no longer count.
        pipe_frames = 0;
      } else {
        return std::unexpected(std::error_code(n < 0 ? errno : EPIPE, std::generic_category()));
      }
    }
    if (!rest.empty()) {
      if (auto wrote = base::file::write_all(input.get(), rest); !wrote) return std::unexpected(wrote.error().code());
    }
    if (spliced) in_pipe.push_back(std::move(frame));
    while (pipe_frames > 0 && in_pipe.size() > pipe_frames) in_pipe.pop_front();
    return {};
  }
};

// How many frames of `frame_bytes` the pipe can hold a part of: its pages over the fewest pages
// a frame spans; 0 when its size is unknown (the frames are then written).
std::size_t frames_in_pipe(int fd, std::size_t frame_bytes) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (size <= 0 || page <= 0 || frame_bytes == 0) return 0;
  const auto page_bytes = static_cast<std::size_t>(page);
  const std::size_t slots = static_cast<std::size_t>(size) / page_bytes;
  const std::size_t pages = (frame_bytes + page_bytes - 1) / page_bytes;
  return (slots + pages - 1) / pages;
}

std::expected<void, Error> encode(Encoder& encoder, base::Receiver<Frame>& frames) {
  // A dead ffmpeg shows as EPIPE on the write rather than a signal that ends the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::optional<std::string> write_error;
  while (auto frame = frames.recv()) {
    if (auto put = encoder.put(std::move(*frame)); !put) {
      write_error = put.error().message();
      break;
    }
  }
  encoder.input = base::Fd();
  const int status = encoder.child.wait();
  encoder.child = base::process::Child();
  const std::string exit = status < 0 ? "killed by a signal" : "exit status " + std::to_string(status);
  if (write_error) {
    return std::unexpected(Error(ErrorKind::encoder, "ffmpeg stopped reading frames (" + *write_error + "; " + exit +
                                                         "); see its message above"));
  }
  if (status != 0) {
    return std::unexpected(
        Error(ErrorKind::encoder, "ffmpeg failed writing " + encoder.path.string() + " (" + exit + ")"));
  }
  return {};
}

}  // namespace

std::string fps_text(double fps) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, fps);
  return error == std::errc() ? std::string(text, end) : std::string("60");
}

std::expected<std::vector<std::string>, Error> ffmpeg_arguments(const std::filesystem::path& path,
                                                                std::uint32_t width, std::uint32_t height,
                                                                double fps) {
  const std::string extension =
      path.has_extension() ? base::unicode::ascii_lower(path.extension().string().substr(1)) : std::string();
  const auto& codec = codec_arguments(extension);
  if (codec.empty()) {
    return std::unexpected(Error(ErrorKind::option, "--video " + path.string() + ": use a .mp4, .mov or .webm file"));
  }
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo",
                                   "-pix_fmt", "rgba", "-s", std::to_string(width) + "x" + std::to_string(height),
                                   "-r", fps_text(fps), "-i", "-"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  const std::string out = path.string();
  argv.push_back(path.is_relative() && out.starts_with("-") ? "./" + out : out);
  return argv;
}

std::expected<void, Error> Writer::video(const std::filesystem::path& path, double fps) {
  auto argv = ffmpeg_arguments(path, width_, height_, fps);
  if (!argv) return std::unexpected(argv.error());
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(Error(ErrorKind::file, path.parent_path().string() + ": " + error.message()));
  }
  auto pipe = base::file::pipe();
  if (!pipe) return std::unexpected(Error(ErrorKind::encoder, "ffmpeg: " + pipe.error().code().message()));
  // A pipe that holds a whole frame (up to the system's 1 MiB cap) lets ffmpeg read a frame in
  // one go instead of waking for every 64 KiB; a refusal leaves the default, which still works.
  (void)::fcntl(pipe->write.get(), F_SETPIPE_SZ, 1 << 20);
  base::process::StartOptions options;
  options.input_from = pipe->read.get();
  options.inherit_error = true;
  auto child = base::process::start(*argv, options);
  if (!child) {
    const std::string why = child.error().alternate();
    if (why.find(std::strerror(ENOENT)) != std::string::npos) {
      return std::unexpected(Error(ErrorKind::encoder,
                                   "--video needs ffmpeg on PATH (macOS: brew install ffmpeg; Debian/Ubuntu: "
                                   "apt install ffmpeg)"));
    }
    return std::unexpected(Error(ErrorKind::encoder, "ffmpeg: " + why));
  }
  pipe->read = base::Fd();
  auto encoder = std::make_shared<Encoder>();
  encoder->child = std::move(*child);
  encoder->input = std::move(pipe->write);
  encoder->path = path;
  encoder->pipe_frames = frames_in_pipe(encoder->input.get(), std::size_t{width_} * height_ * 4);
  auto [frames, receiver] = base::channel<Frame>(3);
  auto outcome = std::make_shared<Outcome>();
  auto thread = base::spawn("kivra-video", [encoder, receiver = std::move(receiver), outcome]() mutable {
    try {
      outcome->set(encode(*encoder, receiver));
    } catch (...) {
      // Left unset: the writer reports "video writer panicked".
    }
    encoder.reset();
  });
  video_ = Video{std::move(frames), std::move(thread), std::move(outcome), path};
  return {};
}

std::expected<void, Error> Writer::length_check(const std::filesystem::path& path, const Frame& frame) const {
  const std::size_t expected = std::size_t{width_} * height_ * 4;
  if (frame.size() == expected) return {};
  return std::unexpected(Error(ErrorKind::file, path.string() + ": frame is " + std::to_string(frame.size()) +
                                                    " bytes, expected " + std::to_string(expected)));
}

std::expected<void, Error> Writer::frame(Frame frame) {
  if (!video_) return {};
  if (auto ok = length_check(video_->path, frame); !ok) return ok;
  if (video_->frames.send(std::move(frame))) return {};
  auto finished = finish();
  if (!finished) return finished;
  return std::unexpected(Error(ErrorKind::writer, "video writer disconnected"));
}

std::expected<void, Error> Writer::png(std::filesystem::path path, Frame frame) {
  if (auto ok = length_check(path, frame); !ok) return ok;
  if (!png_) {
    auto [jobs, receiver] = base::channel<PngJob>(6);
    Png pool{std::move(jobs), {}, {}};
    const unsigned n = std::min(static_cast<unsigned>(base::usable_cores()), 4U);
    for (unsigned i = 0; i < n; ++i) {
      auto outcome = std::make_shared<Outcome>();
      pool.outcomes.push_back(outcome);
      pool.threads.emplace_back([jobs = receiver.clone(), outcome, w = width_, h = height_]() mutable {
        try {
          while (auto job = jobs.recv()) {
            if (auto wrote = render::write_png(job->path, w, h, job->frame); !wrote) {
              outcome->set(
                  std::unexpected(Error(ErrorKind::file, job->path.string() + ": " + wrote.error().code().message())));
              return;
            }
          }
          outcome->set({});
        } catch (...) {
          // Left unset: the writer reports "PNG writer panicked".
        }
      });
    }
    png_ = std::move(pool);
  }
  if (png_->jobs.send(PngJob{std::move(path), std::move(frame)})) return {};
  auto finished = finish();
  if (!finished) return finished;
  return std::unexpected(Error(ErrorKind::writer, "PNG writers disconnected"));
}

std::expected<void, Error> Writer::finish() {
  std::expected<void, Error> png_result;
  if (auto pool = std::exchange(png_, std::nullopt)) {
    { auto closing = std::move(pool->jobs); }
    for (std::size_t i = 0; i < pool->threads.size(); ++i) {
      pool->threads[i].join();
      if (auto r = pool->outcomes[i]->get("PNG writer panicked"); !r) png_result = std::move(r);
    }
  }
  std::expected<void, Error> video_result;
  if (auto video = std::exchange(video_, std::nullopt)) {
    { auto closing = std::move(video->frames); }
    video->thread.join();
    video_result = video->outcome->get("video writer panicked");
  }
  if (!png_result) return png_result;
  return video_result;
}

Writer::~Writer() {
  if (!png_ && !video_) return;
  if (auto finished = finish(); !finished) {
    std::fprintf(stderr, "kivra: %s\n", finished.error().message().c_str());
    std::fflush(stderr);
  }
}

}  // namespace kivra::tooling::record
