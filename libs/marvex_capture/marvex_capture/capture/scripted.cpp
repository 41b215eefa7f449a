#include "marvex_capture/capture/scripted.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "marvex_capture/util.hpp"

namespace marvex_capture::capture::scripted {

using platform::Finishing;
using platform::FinishedRecording;

namespace {

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

template <class T>
T get(const base::json::Value& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->template get<T>();
}

std::optional<std::string> text(const base::json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

class FakeFinishing final : public Finishing {
 public:
  FakeFinishing(std::optional<std::filesystem::path> movie, std::filesystem::path out, bool fail, std::uint64_t start)
      : movie_(std::move(movie)), out_(std::move(out)), fail_(fail), start_(start) {}
  std::expected<FinishedRecording, Error> wait() override {
    if (fail_) return std::unexpected(Error(ErrorKind::recording, "the scripted recorder failed to finish"));
    FinishedRecording finished;
    if (movie_) {
      if (auto copied = base::file::copy(*movie_, out_); !copied) finished.error = copied.error().message();
      // A recorded movie is the user's alone, as the real recorder leaves it.
      std::error_code ignored;
      std::filesystem::permissions(out_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    } else {
      // No movie was prepared: an empty file, which the session treats as no movie.
      (void)util::write_private(out_, "");
    }
    finished.source_starts_ns.push_back(start_);
    return finished;
  }

 private:
  std::optional<std::filesystem::path> movie_;
  std::filesystem::path out_;
  bool fail_;
  std::uint64_t start_;
};

class FakeRecording final : public Recording {
 public:
  FakeRecording(ScriptedDesktop& desktop, std::optional<std::filesystem::path> movie, std::filesystem::path out,
                bool fail_finish, std::uint64_t anchor)
      : desktop_(desktop), movie_(std::move(movie)), out_(std::move(out)), fail_finish_(fail_finish), anchor_(anchor) {}
  std::expected<void, Error> set_exclusions(const std::vector<std::uint32_t>& windows) override {
    desktop_.record_exclusions(windows);
    return {};
  }
  std::optional<std::uint64_t> anchor_ns() const override { return anchor_; }
  std::unique_ptr<Finishing> stop(std::optional<std::uint64_t>) override {
    return std::make_unique<FakeFinishing>(movie_, out_, fail_finish_, anchor_);
  }

 private:
  ScriptedDesktop& desktop_;
  std::optional<std::filesystem::path> movie_;
  std::filesystem::path out_;
  bool fail_finish_;
  std::uint64_t anchor_;
};

}  // namespace

base::Result<Script> parse_script(std::string_view json) {
  auto parsed = base::json::parse(json);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& v = *parsed;
  Script s;
  try {
    for (const auto& d : v.value("displays", base::json::Value::array())) {
      const double scale = get(d, "scale", 1.0);
      const double width = get(d, "width", 0.0);
      s.displays.push_back({get<std::uint32_t>(d, "id", 0),
                            {get(d, "x", 0.0), get(d, "y", 0.0), width, get(d, "height", 0.0)},
                            get(d, "pixel_width", width * scale),
                            width});
    }
    s.main = get<std::uint32_t>(v, "main", s.displays.empty() ? 0 : s.displays.front().id);
    if (auto it = v.find("pointer"); it != v.end() && it->is_array() && it->size() == 2) {
      s.pointer = std::pair{(*it)[0].get<double>(), (*it)[1].get<double>()};
    }
    s.modifiers = get<std::uint32_t>(v, "modifiers", 0);
    for (const auto& w : v.value("windows", base::json::Value::array())) {
      ScriptWindow window;
      window.raw.number = get<std::uint32_t>(w, "id", 0);
      window.raw.x = get(w, "x", 0.0);
      window.raw.y = get(w, "y", 0.0);
      window.raw.width = get(w, "width", 0.0);
      window.raw.height = get(w, "height", 0.0);
      window.raw.name = text(w, "title").value_or("");
      window.raw.layer = get<std::int32_t>(w, "layer", 0);
      window.raw.owner_name = text(w, "owner").value_or("");
      window.raw.owner_pid = get<std::int32_t>(w, "pid", 0);
      window.raw.alpha = get(w, "alpha", 1.0);
      if (auto it = w.find("input"); it != w.end() && it->is_array()) {
        window.input.emplace();
        for (const auto& r : *it) {
          if (r.is_array() && r.size() == 4)
            window.input->push_back({r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()});
        }
      }
      window.bundle_id = text(w, "bundle");
      window.from_ms = get<std::uint64_t>(w, "from", 0);
      window.until_ms = get<std::uint64_t>(w, "until", UINT64_MAX);
      s.windows.push_back(std::move(window));
    }
    for (const auto& c : v.value("colors", base::json::Value::array())) {
      const auto rgb = c.value("rgb", base::json::Value::array({0, 0, 0}));
      s.colours.push_back({get<std::uint64_t>(c, "at", 0), rgb.at(0).get<std::uint8_t>(), rgb.at(1).get<std::uint8_t>(),
                           rgb.at(2).get<std::uint8_t>()});
    }
    if (auto it = v.find("frontmost"); it != v.end() && it->is_object()) {
      s.frontmost = AppInfo{get<std::int32_t>(*it, "pid", 0), text(*it, "name"), text(*it, "bundle")};
    }
    if (auto it = v.find("focused"); it != v.end() && it->is_number()) s.focused = it->get<std::int32_t>();
    s.accessibility = get(v, "accessibility", false);
    if (auto exe = text(v, "executable")) s.executable = *exe;
    if (auto movie = text(v, "movie")) s.movie = *movie;
    if (auto it = v.find("fail"); it != v.end() && it->is_object()) {
      s.fail = {get(*it, "content", false), get(*it, "preflight", false), get(*it, "screenshot", false),
                get(*it, "recorder_start", false), get(*it, "recorder_finish", false)};
    }
  } catch (const std::exception& error) {
    return std::unexpected(base::Report("the desktop script does not fit its form").caused_by(error.what()));
  }
  return s;
}

ScriptedDesktop::ScriptedDesktop(Script script) : script_(std::move(script)) {}

Calls ScriptedDesktop::calls() {
  std::lock_guard guard(lock_);
  return calls_;
}

std::uint64_t ScriptedDesktop::elapsed_ms() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made_).count());
}

std::vector<ScriptWindow> ScriptedDesktop::live_windows() {
  const auto now = elapsed_ms();
  std::vector<ScriptWindow> out;
  for (const auto& w : script_.windows) {
    if (w.from_ms <= now && now < w.until_ms) out.push_back(w);
  }
  return out;
}

std::vector<DisplayInfo> ScriptedDesktop::displays() {
  std::lock_guard guard(lock_);
  return script_.displays;
}

std::uint32_t ScriptedDesktop::main_display_id() {
  std::lock_guard guard(lock_);
  return script_.main;
}

std::optional<std::pair<double, double>> ScriptedDesktop::pointer() {
  std::lock_guard guard(lock_);
  return script_.pointer;
}

std::uint32_t ScriptedDesktop::modifier_flags() {
  std::lock_guard guard(lock_);
  return script_.modifiers;
}

std::expected<ShareableContent, Error> ScriptedDesktop::shareable_content() {
  std::lock_guard guard(lock_);
  ++calls_.content_reads;
  if (script_.fail.content) {
    return std::unexpected(Error(ErrorKind::content, "the user declined TCCs for application, window, display capture"));
  }
  ShareableContent content;
  for (const auto& w : live_windows()) {
    const bool owned = !w.raw.owner_name.empty();
    content.windows.push_back({w.raw.number,
                               {w.raw.x, w.raw.y, w.raw.width, w.raw.height},
                               w.raw.name.empty() ? std::nullopt : std::optional(w.raw.name),
                               w.raw.layer,
                               true,
                               owned ? std::optional(w.raw.owner_name) : std::nullopt,
                               w.bundle_id,
                               owned ? std::optional(w.raw.owner_pid) : std::nullopt});
  }
  for (const auto& d : script_.displays) content.displays.push_back({d.id, d.bounds});
  return content;
}

bool ScriptedDesktop::screen_capture_preflight() {
  std::lock_guard guard(lock_);
  return !script_.fail.preflight;
}

std::expected<Image, Error> ScriptedDesktop::screenshot(const ScreenshotRequest& request) {
  std::lock_guard guard(lock_);
  calls_.screenshots.push_back(request);
  if (script_.fail.screenshot) return std::unexpected(Error(ErrorKind::screenshot, "the scripted screenshot failed"));
  Colour colour;
  const auto now = elapsed_ms();
  for (const auto& c : script_.colours) {
    if (c.at_ms <= now) colour = c;
  }
  Image image{request.width, request.height, {}};
  image.rgba.resize(std::size_t{4} * request.width * request.height);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = colour.r, image.rgba[i + 1] = colour.g, image.rgba[i + 2] = colour.b, image.rgba[i + 3] = 255;
  }
  return image;
}

std::vector<window_log::RawWindow> ScriptedDesktop::raw_windows() {
  std::lock_guard guard(lock_);
  std::vector<window_log::RawWindow> out;
  for (const auto& w : live_windows()) out.push_back(w.raw);
  return out;
}

std::optional<bool> ScriptedDesktop::takes_input_at(std::uint32_t number, double x, double y) {
  std::lock_guard guard(lock_);
  for (const auto& w : live_windows()) {
    if (w.raw.number != number) continue;
    if (!w.input) return true;
    const double px = x - w.raw.x, py = y - w.raw.y;
    return std::ranges::any_of(*w.input, [&](const window_log::Rect& r) {
      return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
    });
  }
  return std::nullopt;
}

std::optional<AppInfo> ScriptedDesktop::frontmost_app() {
  std::lock_guard guard(lock_);
  return script_.frontmost;
}

std::optional<AppInfo> ScriptedDesktop::app_by_pid(std::int32_t pid) {
  std::lock_guard guard(lock_);
  if (script_.frontmost && script_.frontmost->pid == pid) return script_.frontmost;
  for (const auto& w : script_.windows) {
    if (w.raw.owner_pid == pid && !w.raw.owner_name.empty()) return AppInfo{pid, w.raw.owner_name, w.bundle_id};
  }
  return std::nullopt;
}

void ScriptedDesktop::activate(std::int32_t pid) {
  std::lock_guard guard(lock_);
  calls_.activations.push_back(pid);
}

bool ScriptedDesktop::accessibility_trusted() {
  std::lock_guard guard(lock_);
  return script_.accessibility;
}

std::optional<std::int32_t> ScriptedDesktop::focused_app_pid() {
  std::lock_guard guard(lock_);
  return script_.focused;
}

std::int32_t ScriptedDesktop::own_pid() { return static_cast<std::int32_t>(::getpid()); }

std::optional<std::filesystem::path> ScriptedDesktop::own_executable() {
  std::lock_guard guard(lock_);
  return script_.executable;
}

std::optional<std::filesystem::path> ScriptedDesktop::executable_of(std::int32_t) { return std::nullopt; }

std::uint64_t ScriptedDesktop::host_now_ns() { return monotonic_ns(); }

std::expected<std::unique_ptr<Recording>, Error> ScriptedDesktop::start_recording(const RecordingRequest& request) {
  std::lock_guard guard(lock_);
  calls_.recordings.push_back(request);
  if (script_.fail.recorder_start) {
    return std::unexpected(Error(ErrorKind::recording, "the scripted recorder failed to start"));
  }
  return std::make_unique<FakeRecording>(*this, script_.movie, request.folder / request.file_name,
                                         script_.fail.recorder_finish, monotonic_ns());
}

void ScriptedDesktop::record_exclusions(const std::vector<std::uint32_t>& windows) {
  std::lock_guard guard(lock_);
  calls_.exclusion_updates.push_back(windows);
}

}  // namespace marvex_capture::capture::scripted
