#include "vision/live.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "capture_core/platform.hpp"
#include "capture_core/screenshot.hpp"
#include "capture_host/screen_access.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "vision/webcam.hpp"

namespace tavrin::vision::live {

namespace {

constexpr const char* kTarget = "tavrin::vision::live";
constexpr double kSmallestWidth = 280;
constexpr double kSmallestHeight = 200;
constexpr std::string_view kBrowserCall = "browser call";

// Title signs of a call, the web meeting sites' addresses among them (three for the Teams web
// app, one for Google Meet).
constexpr std::array<std::string_view, 15> kTitleSigns{
    "meet -",          "google meet",     "teams.microsoft.com", "teams.live.com", "teams.cloud.microsoft",
    "meet.google.com", "zoom meeting",    "zoom workplace",      "microsoft teams", "teams",
    "huddle",          "webex",           "jitsi",               "whereby",         "facetime"};
constexpr std::array<std::string_view, 8> kBrowsers{"safari", "chrome",   "brave",    "firefox",
                                                    "edge",   "vivaldi",  "chromium", "opera"};
constexpr std::array<std::string_view, 6> kCallApps{"zoom", "teams", "slack", "discord", "webex", "facetime"};

std::string lower(const std::optional<std::string>& text) { return text ? base::unicode::ascii_lower(*text) : ""; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

bool qualifies(const SelectableWindow& window, const Hints& hints) {
  if ((window.bundle_id && is_own_text(*window.bundle_id)) || (window.app_name && is_own_text(*window.app_name))) {
    return false;
  }
  if (!(window.width >= kSmallestWidth && window.height >= kSmallestHeight)) return false;
  return call_window_score(window, hints) != 0;
}

std::uint64_t area(const SelectableWindow& window) {
  const double a = window.width * window.height;
  return a > 0 && std::isfinite(a) ? static_cast<std::uint64_t>(a) : 0;
}

std::uint64_t ms_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Sleeps until `until` in slices, ending early when the stop flag is set.
void pause_until(Clock::time_point until, const std::atomic<bool>& stop, std::chrono::milliseconds slice) {
  while (!stop.load(std::memory_order_acquire)) {
    const auto now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, slice));
  }
}

}  // namespace

Hints make_hints(const std::optional<std::string>& app, const std::optional<std::string>& source) {
  Hints hints;
  if (app && !app->empty()) hints.app = base::unicode::ascii_lower(*app);
  if (source && !source->empty()) hints.source = base::unicode::ascii_lower(*source);
  return hints;
}

bool is_own_text(std::string_view text) { return contains(base::unicode::ascii_lower(text), "tavrin"); }

std::uint32_t call_window_score(const SelectableWindow& window, const Hints& hints) {
  const std::string app = lower(window.app_name);
  const std::string bundle = lower(window.bundle_id);
  const std::string title = lower(window.title);
  const bool title_sign = contains_any(title, kTitleSigns);
  const bool named_app = hints.app && *hints.app != kBrowserCall;
  const bool app_match = named_app && (contains(app, *hints.app) || contains(title, *hints.app));
  const bool source_match = hints.source && (contains(bundle, *hints.source) || contains(app, *hints.source));
  std::uint32_t score = (source_match ? 100 : 0) + (app_match ? 80 : 0);
  const bool browser = app == "arc" || contains(bundle, "company.thebrowser.browser") ||
                       contains_any(bundle, kBrowsers) || contains_any(app, kBrowsers);
  if (browser && !title.empty() && !title_sign) {
    if (named_app && !app_match) return 0;
  } else if (title_sign) {
    score += 60;
  }
  if (contains_any(app, kCallApps) || contains_any(bundle, kCallApps)) score += 40;
  return score;
}

std::optional<SelectableWindow> best_call_window(std::span<const SelectableWindow> remaining, const Hints& hints,
                                                 std::optional<SelectableWindow> best) {
  std::uint32_t best_score = best ? call_window_score(*best, hints) : 0;
  for (const SelectableWindow& window : remaining) {
    if (!qualifies(window, hints)) continue;
    const std::uint32_t score = call_window_score(window, hints);
    if (!best || score > best_score || (score == best_score && area(window) >= area(*best))) {
      best = window;
      best_score = score;
    }
  }
  return best;
}

std::optional<SelectableWindow> choose_call_window(std::span<const SelectableWindow> windows, const Hints& hints) {
  const auto first = std::find_if(windows.begin(), windows.end(),
                                  [&](const SelectableWindow& window) { return qualifies(window, hints); });
  if (first == windows.end()) return std::nullopt;
  return best_call_window(windows.subspan(static_cast<std::size_t>(first - windows.begin()) + 1), hints, *first);
}

Desk system_desk() {
  Desk desk;
  desk.windows = [] {
    std::vector<SelectableWindow> out;
    for (const auto& target : marvex_capture::capture::platform::list_selectable_windows()) {
      if (!target.window_id) continue;
      SelectableWindow window;
      window.app_name = target.app;
      window.bundle_id = target.bundle_id;
      window.title = target.window_title;
      window.window_id = *target.window_id;
      window.x = target.frame.x;
      window.y = target.frame.y;
      window.width = std::max(target.frame.width, 1.0);
      window.height = std::max(target.frame.height, 1.0);
      window.scale = target.frame.scale;
      window.display_id = target.display_id;
      out.push_back(std::move(window));
    }
    return out;
  };
  desk.screenshot = [](std::uint32_t window_id, std::uint32_t max_edge) -> base::Result<RgbImage> {
    auto platform = capture_core::platform::linux_platform();
    auto shot = capture_core::screenshot::screenshot_with(*platform, capture_core::Window{window_id}, {}, max_edge, false);
    if (!shot) return std::unexpected(base::Report("could not take a screenshot of the call window"));
    return RgbImage::from_bytes(rgb_from_rgba(shot->pixels), shot->width, shot->height);
  };
  desk.screen_access = []() -> base::Result<void> {
    if (capture_host::screen_access::preflight()) return {};
    return std::unexpected(base::Report("screen capture is not available on this session"));
  };
  return desk;
}

Watched watch_call_window(const Hints& hints, Clock::time_point start, const std::atomic<bool>& stop,
                          const WatchServices& services) {
  auto paths = services.fetch_models(stop);
  if (!paths) {
    BASE_WARN(kTarget, "live vision speaker ID models unavailable; continuing audio-only",
              {"error", paths.error().alternate()});
    return {{}, Unused::models_not_ready};
  }
  if (stop.load(std::memory_order_acquire)) return {};
  auto analyzer = services.load_analyzer(*paths, true);
  if (!analyzer) {
    BASE_WARN(kTarget, "could not load local vision analyzer; continuing audio-only",
              {"error", analyzer.error().alternate()});
    return {{}, Unused::models_not_loaded};
  }
  std::vector<FrameObservation> observations;
  std::optional<SelectableWindow> chosen;
  auto last_search = Clock::now() - services.search_interval;
  while (!stop.load(std::memory_order_acquire) && observations.size() < services.max_frames) {
    const auto round_start = Clock::now();
    if (!chosen || round_start - last_search >= services.search_interval) {
      const auto windows = services.desk.windows();
      chosen = choose_call_window(windows, hints);
      last_search = Clock::now();
    }
    if (chosen) {
      if (auto access = services.desk.screen_access(); !access) {
        BASE_INFO(kTarget, "live call window capture unavailable on this session", {"error", access.error().alternate()});
        break;
      }
      auto frame = services.desk.screenshot(chosen->window_id, SCREENSHOT_EDGE);
      if (!frame) {
        chosen.reset();  // searched again next round
      } else {
        const std::uint64_t t_ms = ms_since(start);
        auto observed = (*analyzer)->track_face(t_ms, *frame, analyzer::FrameKind::call_window);
        if (observed) {
          observations.push_back(std::move(*observed));
        } else {
          BASE_DEBUG(kTarget, "live vision frame analysis failed", {"error", observed.error().alternate()});
        }
      }
    }
    pause_until(round_start + services.pause, stop, services.slice);
  }
  return {std::move(observations), std::nullopt};
}

Watched watch_camera(Clock::time_point start, const std::atomic<bool>& stop, const WatchServices& services) {
  auto paths = std::make_shared<download::VisionModelPaths>();
  // The helper's reader runs both steps on this thread; their failures say why it saw nothing.
  std::optional<Unused> unused;
  webcam::CameraVision vision;
  vision.fetch_models = [paths, &services, &unused](const std::atomic<bool>& cancel) -> base::Result<void> {
    auto fetched = services.fetch_models(cancel);
    if (!fetched) {
      unused = Unused::models_not_ready;
      return std::unexpected(std::move(fetched.error()));
    }
    *paths = std::move(*fetched);
    return {};
  };
  vision.load_analyzer = [paths, &services, &unused]() -> base::Result<webcam::FrameAnalyzer> {
    auto analyzed = services.load_analyzer(*paths, false);
    if (!analyzed) {
      unused = Unused::models_not_loaded;
      return std::unexpected(std::move(analyzed.error()));
    }
    std::shared_ptr<analyzer::FrameAnalyzer> loaded = std::move(*analyzed);
    return webcam::FrameAnalyzer([loaded](std::uint64_t t_ms, webcam::CameraFrame frame) -> base::Result<FrameObservation> {
      const RgbImage image = BASE_TRY(RgbImage::from_bytes(std::move(frame.pixels), frame.width, frame.height));
      return loaded->track_face(t_ms, image, analyzer::FrameKind::camera);
    });
  };
  Watched watched{webcam::read_helper_frames(start, stop, services.max_frames, vision), std::nullopt};
  if (watched.frames.empty()) watched.unused = unused;
  return watched;
}

LiveWatcher::LiveWatcher(std::shared_ptr<std::atomic<bool>> stop, std::future<Watched> result,
                         std::jthread thread, bool camera)
    : stop_(std::move(stop)), result_(std::move(result)), thread_(std::move(thread)), camera_(camera) {}

LiveWatcher::~LiveWatcher() {
  if (stop_) stop_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

std::optional<Watched> LiveWatcher::stop_and_join() {
  if (stop_) stop_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (!result_.valid()) return std::nullopt;
  try {
    return result_.get();
  } catch (...) {
    return std::nullopt;  // the thread ended abnormally: what it held is lost
  }
}

StartServices app_start_services() {
  StartServices services;
  services.enabled = [](bool in_person) {
    const auto values = app_settings::published_values();
    return values.speaker_recognition && (in_person ? values.webcam_speaker_id : values.visual_speaker_id);
  };
  services.data_folder = [] { return app_paths::app_data_dir(); };
  services.watch_call = [](const Hints& hints, Clock::time_point start, const std::atomic<bool>& stop) {
    return watch_call_window(hints, start, stop, WatchServices{});
  };
  services.watch_camera = [](Clock::time_point start, const std::atomic<bool>& stop) {
    return watch_camera(start, stop, WatchServices{});
  };
  return services;
}

std::optional<LiveWatcher> start_watcher(bool in_person, const std::optional<std::string>& app_hint,
                                         const std::optional<std::string>& source_hint, Clock::time_point start,
                                         std::shared_ptr<std::atomic<bool>> stop) {
  return start_watcher(in_person, app_hint, source_hint, start, app_start_services(), std::move(stop));
}

std::optional<LiveWatcher> start_watcher(bool in_person, const std::optional<std::string>& app_hint,
                                         const std::optional<std::string>& source_hint, Clock::time_point start,
                                         const StartServices& services, std::shared_ptr<std::atomic<bool>> stop) {
  if (!services.enabled(in_person)) return std::nullopt;
  if (!services.data_folder()) return std::nullopt;
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  std::packaged_task<Watched()> task;
  if (in_person) {
    task = std::packaged_task<Watched()>(
        [watch = services.watch_camera, start, stop] { return watch(start, *stop); });
  } else {
    task = std::packaged_task<Watched()>(
        [watch = services.watch_call, hints = make_hints(app_hint, source_hint), start, stop] {
          return watch(hints, start, *stop);
        });
  }
  auto result = task.get_future();
  auto thread = base::try_spawn(in_person ? "tavrin-meeting-webcam" : "tavrin-meeting-vision",
                                [task = std::move(task)]() mutable { task(); });
  if (!thread) {
    BASE_WARN(kTarget, in_person ? "could not start live webcam watcher" : "could not start live vision watcher",
              {"error", thread.error().alternate()});
    return std::nullopt;
  }
  return LiveWatcher(std::move(stop), std::move(result), std::move(*thread), in_person);
}

std::optional<Unused> finish_watcher(LiveWatcher watcher, const std::filesystem::path& meeting_folder,
                                     const std::string& meeting_id, const SaveVision& save) {
  auto watched = watcher.stop_and_join();
  if (watcher.camera()) webcam::set_status(webcam::Idle{});
  if (!watched) return std::nullopt;
  const auto& frames = watched->frames;
  if (frames.empty()) return watched->unused;
  auto data = app_paths::app_data_dir();
  if (!data) return std::nullopt;
  if (auto saved = save(meeting_folder, meeting_id, *data, frames); !saved) {
    BASE_WARN(kTarget, "could not seal live call visual observations", {"meeting", meeting_id},
              {"error", saved.error().alternate()});
    return std::nullopt;
  }
  BASE_INFO(kTarget, "sealed live call visual observations", {"meeting", meeting_id}, {"frames", frames.size()});
  return std::nullopt;
}

}  // namespace tavrin::vision::live
