#pragma once
// A scripted desktop for tests and `capture-run`: displays, windows and prompts that come and go
// at given times, screenshots that show a colour program, switches that make each step fail, and
// a recorder that copies a prepared movie. Every call that changes something is recorded.
//
// The script, in JSON (times are milliseconds after the desktop was made):
//   {"displays": [{"id": 1, "x": 0, "y": 0, "width": 1440, "height": 900, "scale": 1}],
//    "main": 1, "pointer": [500, 400], "modifiers": 0,
//    "windows": [{"id": 5, "x": 0, "y": 0, "width": 800, "height": 600, "title": "Notes",
//                 "layer": 0, "owner": "Editor", "bundle": "org.editor", "pid": 42,
//                 "alpha": 1, "from": 0, "until": 4000, "input": [[0, 0, 800, 40]]}],
//    "colors": [{"at": 0, "rgb": [200, 40, 40]}, {"at": 3000, "rgb": [40, 40, 200]}],
//    "frontmost": {"pid": 42, "name": "Editor", "bundle": "org.editor"},
//    "focused": 42, "accessibility": false, "executable": "/opt/Demo.app/demo",
//    "movie": "/tmp/colours.mp4",
//    "fail": {"content": false, "preflight": false, "screenshot": false,
//             "recorder_start": false, "recorder_finish": false}}
// A window whose owner is "UserNotificationCenter" or "SecurityAgent" is a system prompt. A
// window's "input" rectangles (x, y, width, height inside it) are where it takes the pointer; a
// window without them takes it everywhere, and one not on the desktop gives no answer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "marvex_capture/capture/platform.hpp"

namespace marvex_capture::capture::scripted {

using platform::AppInfo;
using platform::DisplayInfo;
using platform::Error;
using platform::ErrorKind;
using platform::Image;
using platform::Platform;
using platform::Recording;
using platform::RecordingRequest;
using platform::ScreenshotRequest;
using platform::ShareableContent;

struct ScriptWindow {
  window_log::RawWindow raw;
  std::optional<std::vector<window_log::Rect>> input;
  std::optional<std::string> bundle_id;
  std::uint64_t from_ms = 0;
  std::uint64_t until_ms = UINT64_MAX;
};

struct Colour {
  std::uint64_t at_ms = 0;
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Failures {
  bool content = false;
  bool preflight = false;  // the preflight denies access
  bool screenshot = false;
  bool recorder_start = false;
  bool recorder_finish = false;
};

struct Script {
  std::vector<DisplayInfo> displays;
  std::uint32_t main = 0;
  std::optional<std::pair<double, double>> pointer;
  std::uint32_t modifiers = 0;
  std::vector<ScriptWindow> windows;
  std::vector<Colour> colours;
  std::optional<AppInfo> frontmost;
  std::optional<std::int32_t> focused;
  bool accessibility = false;
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> movie;
  Failures fail;
};

base::Result<Script> parse_script(std::string_view json);

// What the desktop was asked to do.
struct Calls {
  std::vector<std::vector<std::uint32_t>> exclusion_updates;
  std::vector<std::int32_t> activations;
  std::vector<RecordingRequest> recordings;
  std::vector<ScreenshotRequest> screenshots;
  std::uint32_t content_reads = 0;
};

class ScriptedDesktop final : public Platform {
 public:
  explicit ScriptedDesktop(Script script);

  // Changes the script while the desktop runs (under the desktop's lock).
  template <class F>
  void edit(F&& change) {
    std::lock_guard guard(lock_);
    change(script_);
  }
  Calls calls();
  std::uint64_t elapsed_ms() const;

  std::vector<DisplayInfo> displays() override;
  std::uint32_t main_display_id() override;
  std::optional<std::pair<double, double>> pointer() override;
  std::uint32_t modifier_flags() override;
  std::expected<ShareableContent, Error> shareable_content() override;
  bool screen_capture_preflight() override;
  std::expected<Image, Error> screenshot(const ScreenshotRequest& request) override;
  std::vector<window_log::RawWindow> raw_windows() override;
  std::optional<bool> takes_input_at(std::uint32_t number, double x, double y) override;
  std::optional<AppInfo> frontmost_app() override;
  std::optional<AppInfo> app_by_pid(std::int32_t pid) override;
  void activate(std::int32_t pid) override;
  bool accessibility_trusted() override;
  std::optional<std::int32_t> focused_app_pid() override;
  std::int32_t own_pid() override;
  std::optional<std::filesystem::path> own_executable() override;
  std::optional<std::filesystem::path> executable_of(std::int32_t pid) override;
  std::uint64_t host_now_ns() override;
  std::expected<std::unique_ptr<Recording>, Error> start_recording(const RecordingRequest& request) override;

  void record_exclusions(const std::vector<std::uint32_t>& windows);

 private:
  std::vector<ScriptWindow> live_windows();

  mutable std::mutex lock_;
  Script script_;
  Calls calls_;
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
};

}  // namespace marvex_capture::capture::scripted
