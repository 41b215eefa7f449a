#pragma once
// The capture library's configuration: the frame-memory budget, the captures folder and the
// experiment switches, and the per-thread slot through which the summary writer reads it. And
// the hand-off of finished bundles to the user's other applications: copies to the system
// clipboard, the paste into the frontmost application, and opening a path.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/report.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/process_state.hpp"

namespace marvex_capture::handoff {

struct EngineConfig {
  std::optional<std::uint64_t> frame_memory_budget;
  std::optional<std::string> captures_dir;  // as typed ("capturesDir")
  std::map<std::string, bool> experiments;
  // Whether the experiment `name` is switched on; off when it is not listed.
  bool experiment(std::string_view name) const;
  // MARVEX_CAPTURES_DIR as given, else the configured folder (created) when it can be written,
  // else the built-in folder. Never fails; a folder that cannot be used is warned about once.
  std::filesystem::path resolved_captures_dir() const;
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// The configuration current on this thread, if any; the default configuration serves when empty.
// Nothing in the library stores into it.
inline thread_local std::optional<EngineConfig> SCOPED_ENGINE_CONFIG;

// A copy of the slot's configuration, or the default one.
EngineConfig scoped_engine_config();

// The configured text as an absolute path: trimmed, "~" and "~/…" under the home folder; none
// for an empty text, and none with a warning (once) for a relative one.
std::optional<std::filesystem::path> configured_captures_dir(std::string_view text);
// $XDG_DATA_HOME/marvex/captures, else ~/.local/share/marvex/captures, else "./marvex/captures"
// without a home folder. Not created.
std::filesystem::path builtin_captures_dir();
std::filesystem::path default_captures_dir();

// --- Hand-off ------------------------------------------------------------------------------

// How the library makes the frontmost application paste: the host posts the paste chord.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual base::Result<void> paste() = 0;
};

// The system clipboard that the copies replace whole: text, or a PNG picture. Each answers false
// when the clipboard could not be taken.
class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  virtual bool set_text(std::string_view text) = 0;
  virtual bool set_png(std::span<const unsigned char> png) = 0;
};

// X11's CLIPBOARD selection, served by this process until another client takes it; when the
// process ends first, by a running clipboard manager or else by a child process of its own.
std::shared_ptr<SystemClipboard> x11_clipboard();
// The clipboard the copies use: the installed one (`install_system_clipboard`, in
// marvex_capture/process_state.hpp), else `x11_clipboard` (made on first use). The app installs
// its own pasteboard, so that the process has one clipboard owner; tests a fake.
std::shared_ptr<SystemClipboard> system_clipboard();

// A bundle reference (a folder, a name in the captures folder, "latest") resolved against
// `default_captures_dir`, with its manifest.
base::Result<std::pair<std::filesystem::path, model::MarvexBundle>> load_bundle(std::string_view reference);

// "Could not copy text to clipboard" / "Could not copy PNG image to clipboard".
base::Result<void> copy_string_to_clipboard(std::string_view text);
base::Result<void> copy_png_to_clipboard(std::span<const unsigned char> png);
// The bundle's summary, as an agent reads it.
base::Result<void> copy_bundle_to_clipboard(std::string_view reference);
// Brings the user's application back, then pastes the contact sheet (its path as text into a
// terminal, else the picture) and the summary, each after the modifier keys are let go (at most
// 350 ms); without key frames only the summary.
base::Result<void> paste_bundle_with(std::string_view reference, Clipboard& clipboard);
// Runs the desktop's opener on `path` and waits: "open {path} failed" when it exits with another
// status than 0.
base::Result<void> open_path(const std::filesystem::path& path);

}  // namespace marvex_capture::handoff
