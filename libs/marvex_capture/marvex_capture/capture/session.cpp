#include "marvex_capture/capture/session.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fmt/format.h>

#include "base/sat_cast.hpp"
#include "base/thread.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/log.hpp"
#include "marvex_capture/retention.hpp"

namespace marvex_capture::capture {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ScreenCaptureSession::Shared {
  std::atomic<bool> stop{false};
  // When the stop was asked (host clock), set before `stop`; 0 for none.
  std::atomic<std::uint64_t> asked_ns{0};
  std::atomic<bool> sample_now{true};
  std::mutex buffer_lock;
  CandidateBuffer buffer;
  mutable std::mutex failure_lock;
  std::optional<std::string> failure;
  std::optional<std::string> ended;  // under failure_lock
  std::mutex movie_lock;
  std::optional<Movie> movie;
  // The 30 ms park, which stop and drop cut short.
  std::mutex park_lock;
  std::condition_variable park;
};

void CandidateBuffer::push(model::RgbaFrame frame, bool requested) {
  if (limit == 0) {
    const auto bytes = std::max<std::uint64_t>(frame.rgba.size(), 1);
    limit = std::clamp<std::uint64_t>(budget / bytes, 60, 1200);
  }
  frames.push_back({std::move(frame), requested});
  if (frames.size() < limit) return;
  std::vector<SampledFrame> kept;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool first = i == 0;
    if (!frames[i].requested) ++plain;
    if (first || frames[i].requested || plain % 2 == 1) kept.push_back(std::move(frames[i]));
  }
  if (kept.size() > 3 * limit / 4) {
    std::vector<SampledFrame> half;
    for (std::size_t i = 0; i < kept.size(); i += 2) half.push_back(std::move(kept[i]));
    kept = std::move(half);
  }
  frames = std::move(kept);
  spacing *= 2;
}

void CandidateBuffer::purge_after(std::uint64_t clear_ms) {
  std::vector<SampledFrame> kept;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i == 0 || frames[i].frame.t <= clear_ms) kept.push_back(std::move(frames[i]));
  }
  frames = std::move(kept);
}

std::uint64_t offset_ms(std::uint64_t later_ns, std::uint64_t earlier_ns) {
  const std::uint64_t diff = later_ns > earlier_ns ? later_ns - earlier_ns : 0;
  return (diff > UINT64_MAX - 500'000 ? UINT64_MAX : diff + 500'000) / 1'000'000;
}

Movie::Movie(std::filesystem::path path, std::unique_ptr<platform::Finishing> finishing, std::uint64_t host_start_ns,
             std::uint64_t provisional_offset_ms)
    : path_(std::move(path)),
      finishing_(std::move(finishing)),
      host_start_ns_(host_start_ns),
      provisional_offset_ms_(provisional_offset_ms) {}

Movie::Movie(std::filesystem::path path, std::uint64_t offset)
    : path_(std::move(path)), ready_offset_ms_(offset), provisional_offset_ms_(offset) {}

std::optional<std::pair<std::filesystem::path, std::uint64_t>> Movie::wait() && {
  std::uint64_t offset = 0;
  if (ready_offset_ms_) {
    offset = *ready_offset_ms_;
  } else {
    if (!finishing_) return std::nullopt;
    auto finished = finishing_->wait();
    if (!finished) {
      log::emit(fmt::format("The screen recording was lost: {}", finished.error().message()));
      return std::nullopt;
    }
    if (finished->error) log::emit(fmt::format("The screen recording finished with an error: {}", *finished->error));
    if (finished->source_starts_ns.empty()) return std::nullopt;
    offset = offset_ms(finished->source_starts_ns.front(), host_start_ns_);
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(path_, error) || std::filesystem::file_size(path_, error) == 0 || error) {
    return std::nullopt;
  }
  return std::pair{path_, offset};
}

void ScreenRecording::discard() && {
  if (movie) (void)std::move(*movie).wait();
  frames.clear();
  movie.reset();
  no_screen_reason.reset();
}

std::string no_screen_reason() {
  if (platform::screen_capture_usable(false)) return "the screen recorded no frames";
  const auto exe = platform::current()->own_executable().value_or(std::filesystem::path());
  std::filesystem::path named = exe;
  for (auto folder = exe; folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.extension() == ".app") {
      named = folder;
      break;
    }
    if (folder.parent_path() == folder) break;
  }
  auto name = named.stem().string();
  if (name.empty()) name = "this app";
  return fmt::format("Screen Recording is off for {}", name);
}

ScreenshotSize sampler_configuration(const model::TargetFrame& f, double long_edge) {
  const double k = std::min(long_edge / std::max(std::max(f.width, f.height), 1.0), std::clamp(f.scale, 1.0, 2.0));
  const auto side = [&](double points) {
    auto pixels = std::max<std::uint32_t>(base::sat_cast<std::uint32_t>(std::round(points * k)), 48);
    return pixels & ~1u;
  };
  return {side(f.width), side(f.height)};
}

namespace {

struct Sampler {
  model::TargetInfo target;
  std::optional<std::filesystem::path> movie;
  std::shared_ptr<window_log::ExcludedWindows> own_windows;
  std::shared_ptr<std::atomic<bool>> show_overlays;
  Clock::time_point started;
  std::uint64_t host_start_ns = 0;
  std::shared_ptr<ScreenCaptureSession::Shared> shared;

  std::shared_ptr<platform::Platform> desktop = platform::current();
  std::unique_ptr<platform::Recording> recording;
  std::optional<platform::ShareableContent> content;
  std::optional<platform::ScreenshotRequest> shot;

  std::uint64_t session_ms() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - started).count());
  }

  void note_failure(const std::string& text) {
    std::lock_guard guard(shared->failure_lock);
    if (!shared->failure) shared->failure = text;
  }

  std::vector<std::uint32_t> base_list() {
    if (show_overlays->load()) return {};
    std::lock_guard guard(own_windows->lock);
    return own_windows->numbers;
  }

  std::optional<platform::ShareableContent> read_content() {
    auto got = desktop->shareable_content();
    if (!got) {
      log::emit(fmt::format("SCShareableContent::get() failed: {} (screen recording granted: {})", got.error().message(),
                            desktop->screen_capture_preflight()));
      note_failure(fmt::format("Could not start the screen recording: {}", got.error().message()));
      return std::nullopt;
    }
    return std::move(*got);
  }

  // The shareable source of the target: its window, else its display or the first one.
  std::optional<platform::Source> source_in(const platform::ShareableContent& c) {
    if (target.window_id) {
      for (const auto& w : c.windows) {
        if (w.id == *target.window_id) return platform::WindowSource{w.id};
      }
    }
    const platform::ShareableDisplay* display = nullptr;
    for (const auto& d : c.displays) {
      if (d.id == target.display_id) display = &d;
    }
    if (!display && !c.displays.empty()) display = &c.displays.front();
    if (!display) return std::nullopt;
    if (target.mode != model::CaptureMode::region) return platform::DisplaySource{display->id};
    const auto& f = target.frame;
    const auto& b = display->frame;
    platform::Rect crop{f.x, f.y, f.width, f.height};
    const double x0 = std::max(f.x, b.x), y0 = std::max(f.y, b.y);
    const double x1 = std::min(f.x + f.width, b.x + b.width), y1 = std::min(f.y + f.height, b.y + b.height);
    if (b.width > 0 && b.height > 0 && x1 > x0 && y1 > y0) crop = {x0, y0, x1 - x0, y1 - y0};
    crop.x -= b.x;
    crop.y -= b.y;
    return platform::CroppedDisplaySource{display->id, crop};
  }

  std::vector<std::uint32_t> excluded_in(const platform::ShareableContent& c, const std::vector<std::uint32_t>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& w : platform::own_shareable_windows(c.windows, list, !show_overlays->load(), desktop->own_pid())) {
      out.push_back(w.id);
    }
    return out;
  }

  std::optional<platform::ScreenshotRequest> screenshot_source(const platform::ShareableContent& c,
                                                               const std::vector<std::uint32_t>& list) {
    auto source = source_in(c);
    if (!source) return std::nullopt;
    const auto size = sampler_configuration(target.frame, recording ? 480 : 1280);
    return platform::ScreenshotRequest{*source, size.width, size.height, true, excluded_in(c, list)};
  }

  void start(const std::vector<std::uint32_t>& list) {
    content = read_content();
    if (content) {
      auto source = source_in(*content);
      if (source && movie && movie->has_parent_path() && movie->has_filename()) {
        auto started_recording = desktop->start_recording(
            {*source, movie->parent_path(), movie->filename().string(), 60, excluded_in(*content, list)});
        if (started_recording) {
          recording = std::move(*started_recording);
        } else {
          log::emit(fmt::format("Could not start the screen recording: {}", started_recording.error().message()));
          note_failure(started_recording.error().kind() == platform::ErrorKind::access
                           ? std::string(kScreenAccessRefused)
                           : fmt::format("Could not start the screen recording: {}", started_recording.error().message()));
        }
      }
    }
    log::record_metric("sck_ready_ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (content) shot = screenshot_source(*content, list);
  }

  void run() {
    auto applied = base_list();
    bool applied_overlays = show_overlays->load();
    start(applied);
    auto last_shot = Clock::now() - milliseconds(220);
    std::vector<std::uint32_t> prompts;
    std::optional<Clock::time_point> last_check;
    std::uint64_t last_clear = 0;
    std::vector<std::uint32_t> verified;
    while (!shared->stop.load()) {
      auto wanted = base_list();
      if (!target.window_id) {
        const auto now = Clock::now();
        const auto every = now - started < std::chrono::seconds(10) ? milliseconds(250) : milliseconds(1000);
        if (!last_check || now - *last_check >= every) {
          last_check = now;
          const auto& f = target.frame;
          auto found = window_log::system_prompts_over(desktop->raw_windows(), {f.x, f.y, f.width, f.height});
          const bool fresh = std::any_of(found.begin(), found.end(), [&](std::uint32_t n) {
            return std::find(prompts.begin(), prompts.end(), n) == prompts.end();
          });
          if (fresh) {
            std::string numbers;
            for (auto n : found) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
            log::emit(fmt::format("system prompt over the capture: windows [{}]", numbers));
            std::lock_guard guard(shared->buffer_lock);
            shared->buffer.purge_after(last_clear);
          } else {
            last_clear = session_ms();
          }
          prompts = std::move(found);
        }
      }
      wanted.insert(wanted.end(), prompts.begin(), prompts.end());
      const bool overlays = show_overlays->load();
      if (wanted != applied || overlays != applied_overlays) {
        applied = wanted;
        verified.clear();
        if (!prompts.empty()) {
          if (auto fresh = desktop->shareable_content()) {
            for (const auto& w : fresh->windows) {
              if (std::find(prompts.begin(), prompts.end(), w.id) != prompts.end()) verified.push_back(w.id);
            }
          }
        }
        content = read_content();
        if (content) {
          if (auto next = screenshot_source(*content, applied)) {
            if (recording) {
              if (auto done = recording->set_exclusions(next->excluded); !done) {
                log::emit(fmt::format("Recording filter update failed: {}", done.error().message()));
              }
            }
            shot = std::move(next);
          }
        }
        applied_overlays = overlays;
      }
      const bool requested = shared->sample_now.exchange(false);
      std::chrono::milliseconds spacing;
      {
        std::lock_guard guard(shared->buffer_lock);
        spacing = shared->buffer.spacing;
      }
      const bool unverified = std::any_of(prompts.begin(), prompts.end(), [&](std::uint32_t n) {
        return std::find(verified.begin(), verified.end(), n) == verified.end();
      });
      if (!unverified && (requested || Clock::now() - last_shot >= spacing)) {
        last_shot = Clock::now();
        const auto t = session_ms();
        if (shot) {
          auto image = desktop->screenshot(*shot);
          if (image && image->width && image->height &&
              image->rgba.size() == std::size_t{4} * image->width * image->height) {
            std::lock_guard guard(shared->buffer_lock);
            shared->buffer.push({std::move(image->rgba), t, image->width, image->height, false}, requested);
          }
        }
      }
      if (recording) {
        if (auto ended = recording->ended()) {
          std::lock_guard guard(shared->failure_lock);
          if (!shared->ended) shared->ended = std::move(*ended);
        }
      }
      std::unique_lock park(shared->park_lock);
      shared->park.wait_for(park, milliseconds(30), [&] { return shared->stop.load(); });
    }
    if (!recording) return;
    const auto anchor = recording->anchor_ns().value_or(0);
    const auto provisional = offset_ms(anchor, host_start_ns);
    const auto asked = shared->asked_ns.load();
    auto finishing = recording->stop(asked != 0 ? std::optional(asked) : std::nullopt);
    std::lock_guard guard(shared->movie_lock);
    shared->movie.emplace(*movie, std::move(finishing), host_start_ns, provisional);
  }
};

}  // namespace

ScreenCaptureSession ScreenCaptureSession::start_with_budget(const model::TargetInfo& target,
                                                             std::optional<std::filesystem::path> movie,
                                                             std::shared_ptr<window_log::ExcludedWindows> own_windows,
                                                             std::shared_ptr<std::atomic<bool>> show_overlays,
                                                             std::uint64_t budget) {
  ScreenCaptureSession session;
  session.started_ = Clock::now();
  const auto host_start = platform::current()->host_now_ns();
  session.host_start_ns_ = host_start;
  session.shared_ = std::make_shared<Shared>();
  session.shared_->buffer.budget = budget;
  Sampler sampler;
  sampler.target = target;
  sampler.movie = std::move(movie);
  sampler.own_windows = std::move(own_windows);
  sampler.show_overlays = std::move(show_overlays);
  sampler.started = session.started_;
  sampler.host_start_ns = host_start;
  sampler.shared = session.shared_;
  // A session whose thread cannot start records nothing, like one that never got content.
  auto thread = base::try_spawn("marvex-frame-sampler", [sampler = std::move(sampler)]() mutable { sampler.run(); });
  if (thread) session.thread_ = std::move(*thread);
  retention::RECORDING.fetch_add(1);
  session.holds_recording_unit_ = true;
  return session;
}

ScreenCaptureSession::ScreenCaptureSession(ScreenCaptureSession&& other) noexcept
    : shared_(std::move(other.shared_)),
      thread_(std::move(other.thread_)),
      started_(other.started_),
      host_start_ns_(other.host_start_ns_),
      holds_recording_unit_(std::exchange(other.holds_recording_unit_, false)) {
  other.thread_.reset();
}

ScreenCaptureSession::~ScreenCaptureSession() {
  if (shared_ && thread_) {
    shared_->stop.store(true);
    shared_->park.notify_all();
    thread_->join();
  }
  if (holds_recording_unit_) retention::RECORDING.fetch_sub(1);
}

ScreenRecording ScreenCaptureSession::stop(std::optional<std::uint64_t> asked_ns) && {
  ScreenRecording out;
  auto elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count());
  // The stop comes here a while after it was asked: the recording ends when it was asked.
  const bool asked = asked_ns && *asked_ns >= host_start_ns_ && *asked_ns <= platform::current()->host_now_ns();
  if (asked) {
    elapsed = std::min(elapsed, offset_ms(*asked_ns, host_start_ns_));
    shared_->asked_ns.store(std::max<std::uint64_t>(*asked_ns, 1));
  }
  out.duration_ms = std::max<std::uint64_t>(elapsed, 100);
  shared_->stop.store(true);
  {
    std::lock_guard guard(shared_->park_lock);
  }
  shared_->park.notify_all();
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  {
    std::lock_guard guard(shared_->movie_lock);
    out.movie = std::exchange(shared_->movie, std::nullopt);
  }
  CandidateBuffer taken;
  {
    std::lock_guard guard(shared_->buffer_lock);
    taken = std::exchange(shared_->buffer, CandidateBuffer{});
  }
  // Frames sampled after the stop was asked are past the recording's end.
  if (asked) taken.purge_after(elapsed);
  for (auto& f : taken.frames) out.frames.push_back(std::move(f.frame));
  if (out.frames.empty()) out.no_screen_reason = no_screen_reason();
  return out;
}

std::optional<std::string> ScreenCaptureSession::failure() const {
  std::lock_guard guard(shared_->failure_lock);
  return shared_->failure;
}

std::optional<std::string> ScreenCaptureSession::ended() const {
  std::lock_guard guard(shared_->failure_lock);
  return shared_->ended;
}

}  // namespace marvex_capture::capture
