#pragma once
// Live vision during a recorded meeting: one thread looks at the people in it. For a call it
// finds the call window (the meeting application's window or the browser tab that holds the
// call), screenshots it about one and a half times a second and has the frame analyzer observe
// each screenshot; in person it reads the camera through the helper instead. When the meeting
// ends the thread hands its observations back and they are sealed into the meeting folder for the
// speaker naming at its end. Everything here is best effort: without models, screen access or a
// window the meeting goes on with its audio alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/report.hpp"
#include "vision/analyzer.hpp"
#include "vision/download.hpp"
#include "vision/image.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::live {

using Clock = std::chrono::steady_clock;

// One window as the capture library lists it.
struct SelectableWindow {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> title;
  std::uint32_t window_id = 0;
  double x = 0, y = 0, width = 1, height = 1;  // points
  double scale = 2.0;
  std::uint32_t display_id = 0;
  friend bool operator==(const SelectableWindow&, const SelectableWindow&) = default;
};

// The meeting's hints about its call application, lower-cased (ASCII letters only); an empty
// hint counts as none. `app` is the meeting's app ("Browser call" for a call found in a
// browser), `source` the call source's identifier, matched against bundle identifiers.
struct Hints {
  std::optional<std::string> app;
  std::optional<std::string> source;
};
Hints make_hints(const std::optional<std::string>& app, const std::optional<std::string>& source);

// True when the text, ASCII-lower-cased, contains "tavrin": the app's own windows.
bool is_own_text(std::string_view text);
// How much the window looks like the meeting's call window; 0 means it is none.
std::uint32_t call_window_score(const SelectableWindow& window, const Hints& hints);

// The qualifying window with the highest score, then the larger area (width × height cut to a
// whole number), then the later one in the list, continuing from `best` over `remaining`. A
// window qualifies when it is not the app's own, is at least 280 × 200 points and scores above 0.
std::optional<SelectableWindow> best_call_window(std::span<const SelectableWindow> remaining, const Hints& hints,
                                                 std::optional<SelectableWindow> best);
// The same over a whole list.
std::optional<SelectableWindow> choose_call_window(std::span<const SelectableWindow> windows, const Hints& hints);

inline constexpr std::size_t MAX_OBSERVATIONS = 12000;
inline constexpr std::uint32_t SCREENSHOT_EDGE = 1280;

// What the call-window watcher sees of the desktop.
struct Desk {
  std::function<std::vector<SelectableWindow>()> windows;
  // The window's pixels, the longer edge at most `max_edge`, the pointer not drawn.
  std::function<base::Result<RgbImage>(std::uint32_t window_id, std::uint32_t max_edge)> screenshot;
  // Whether the screen may be read now; never asks the user. The error when it may not.
  std::function<base::Result<void>()> screen_access;
};
// The X display: EWMH's window list, screenshots by window id, access when the display opens
// and the session is not Wayland.
Desk system_desk();

// Why a watcher looked at nothing: the models could not be had (a failed or cancelled
// download, none on disk), or they would not load.
enum class Unused : std::uint8_t { models_not_ready, models_not_loaded };

// What a watcher hands back: its observations in time order, and why it observed nothing when
// its models were the reason.
struct Watched {
  std::vector<FrameObservation> frames;
  std::optional<Unused> unused;
};

// What the watchers use besides the desktop; the defaults are the app's.
struct WatchServices {
  Desk desk = system_desk();
  std::function<base::Result<download::VisionModelPaths>(const std::atomic<bool>& cancel)> fetch_models =
      [](const std::atomic<bool>& cancel) { return download::fetch_models(cancel); };
  analyzer::Loader load_analyzer = analyzer::load;
  std::size_t max_frames = MAX_OBSERVATIONS;
  std::chrono::milliseconds pause{650};
  std::chrono::milliseconds slice{80};
  std::chrono::milliseconds search_interval{5000};
};

// The body of the thread "tavrin-meeting-vision": fetches the models (the stop flag cancels),
// loads the analyzer with the text reader and observes the call window every 650 ms until the
// stop flag is set, 12000 observations are held or screen access goes. t_ms counts from `start`
// to just after each screenshot.
Watched watch_call_window(const Hints& hints, Clock::time_point start,
                                                const std::atomic<bool>& stop, const WatchServices& services);
// The body of the thread "tavrin-meeting-webcam": the camera's frames through the helper.
Watched watch_camera(Clock::time_point start, const std::atomic<bool>& stop,
                                           const WatchServices& services);

// A running watcher, kept by the meeting. Dropped without `finish_watcher`, it is stopped and
// joined, and what it collected is lost.
class LiveWatcher {
 public:
  LiveWatcher(std::shared_ptr<std::atomic<bool>> stop, std::future<Watched> result,
              std::jthread thread, bool camera);
  LiveWatcher(LiveWatcher&&) noexcept = default;
  LiveWatcher& operator=(LiveWatcher&&) noexcept = default;
  ~LiveWatcher();

  bool camera() const { return camera_; }
  // Sets the stop flag, joins the thread and gives what it watched; none when it ended abnormally.
  std::optional<Watched> stop_and_join();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::future<Watched> result_;
  std::jthread thread_;
  bool camera_ = false;
};

// How the watcher starts; the defaults are the app's.
struct StartServices {
  // Whether the meeting settings let this kind of meeting be watched (speaker recognition and
  // visual or camera speaker identification, from the settings as last applied).
  std::function<bool(bool in_person)> enabled;
  std::function<base::Result<std::filesystem::path>()> data_folder;
  std::function<Watched(const Hints&, Clock::time_point, const std::atomic<bool>&)> watch_call;
  std::function<Watched(Clock::time_point, const std::atomic<bool>&)> watch_camera;
};
StartServices app_start_services();

// Starts the meeting's watcher right after its recording started: none when the settings are off,
// the app data folder is unknown or the thread cannot start (then logged). `stop`, when given, is
// the meeting's own stop flag, so that the watcher ends as the user stops the recording rather
// than once its capture has wound down; a flag of its own otherwise.
std::optional<LiveWatcher> start_watcher(bool in_person, const std::optional<std::string>& app_hint,
                                         const std::optional<std::string>& source_hint, Clock::time_point start,
                                         std::shared_ptr<std::atomic<bool>> stop = nullptr);
std::optional<LiveWatcher> start_watcher(bool in_person, const std::optional<std::string>& app_hint,
                                         const std::optional<std::string>& source_hint, Clock::time_point start,
                                         const StartServices& services, std::shared_ptr<std::atomic<bool>> stop = nullptr);

// Seals the observations into the meeting's "vision.sealed": meeting folder, meeting id, app data
// folder, observations (the meeting passes meeting::roster::vision::save_vision).
using SaveVision = std::function<base::Result<void>(const std::filesystem::path&, std::string_view,
                                                    const std::filesystem::path&, const std::vector<FrameObservation>&)>;

// Stops the watcher and seals what it collected, when it collected anything and the app data
// folder is known; logs "sealed live call visual observations" with the number of frames, or
// "could not seal live call visual observations". A camera watcher leaves the camera idle. Gives
// why the watcher observed nothing, for the meeting's record.
std::optional<Unused> finish_watcher(LiveWatcher watcher, const std::filesystem::path& meeting_folder, const std::string& meeting_id,
                    const SaveVision& save);

}  // namespace tavrin::vision::live
