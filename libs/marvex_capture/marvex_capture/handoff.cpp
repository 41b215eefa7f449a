#include "marvex_capture/handoff.hpp"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/log.hpp"
#include "marvex_capture/sketch.hpp"
#include "platform/opener.hpp"
#include "platform/x11_clipboard.hpp"

namespace marvex_capture::handoff {

namespace {

void warn_once(std::string text) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard guard(lock);
  if (!warned.insert(text).second) return;
  log::emit(std::move(text));
}

std::optional<std::filesystem::path> home() {
  const char* value = std::getenv("HOME");
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

bool EngineConfig::experiment(std::string_view name) const {
  const auto it = experiments.find(std::string(name));
  return it != experiments.end() && it->second;
}

EngineConfig scoped_engine_config() { return SCOPED_ENGINE_CONFIG.value_or(EngineConfig{}); }

std::optional<std::filesystem::path> configured_captures_dir(std::string_view text) {
  const std::string trimmed(base::unicode::trim(text));
  if (trimmed.empty()) return std::nullopt;
  std::filesystem::path path;
  if (trimmed == "~" || trimmed.starts_with("~/") || trimmed.starts_with("~\\")) {
    const auto folder = home();
    if (!folder) return std::nullopt;
    std::string_view rest = std::string_view(trimmed).substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    path = rest.empty() ? *folder : *folder / rest;
  } else {
    path = trimmed;
  }
  if (path.is_absolute()) return path;
  warn_once(fmt::format("config.json: ignoring \"capturesDir\": {} is not an absolute path", trimmed));
  return std::nullopt;
}

std::filesystem::path builtin_captures_dir() {
  // The Linux place of the app's own data, where the Mac keeps "Library/Application Support".
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return std::filesystem::path(data) / "marvex" / "captures";
  }
  return home().value_or(".") / ".local" / "share" / "marvex" / "captures";
}

std::filesystem::path EngineConfig::resolved_captures_dir() const {
  if (const char* forced = std::getenv("MARVEX_CAPTURES_DIR")) return std::filesystem::path(forced);
  if (captures_dir) {
    if (auto path = configured_captures_dir(*captures_dir)) {
      std::error_code error;
      std::filesystem::create_directories(*path, error);
      const auto status = std::filesystem::status(*path, error);
      if (!error && std::filesystem::is_directory(status) &&
          (status.permissions() & std::filesystem::perms::all & static_cast<std::filesystem::perms>(0222)) !=
              std::filesystem::perms::none) {
        return *path;
      }
      warn_once(fmt::format("config.json: \"capturesDir\" {} can't be used (missing or not writable); captures go to {}",
                            path->string(), builtin_captures_dir().string()));
    }
  }
  return builtin_captures_dir();
}

std::filesystem::path default_captures_dir() { return scoped_engine_config().resolved_captures_dir(); }

namespace {

using namespace std::chrono_literals;

// CLIPBOARD through one connection of the process, opened at the first copy; a copy that cannot
// open it fails like one the server refused.
class X11Clipboard final : public SystemClipboard {
 public:
  bool set_text(std::string_view text) override {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return own({{"UTF8_STRING", bytes}, {"STRING", bytes}, {"text/plain;charset=utf-8", bytes}});
  }
  bool set_png(std::span<const unsigned char> png) override {
    return own({{"image/png", std::vector<std::uint8_t>(png.begin(), png.end())}});
  }

 private:
  // A connection the server dropped is opened again once.
  bool own(std::vector<::platform::x11::ClipboardTarget> targets) {
    std::lock_guard guard(lock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!clipboard_) {
        auto opened = ::platform::x11::Clipboard::open();
        if (!opened) return false;
        clipboard_ = std::move(*opened);
        // The app installs its own clipboard, so this one serves short-lived processes, whose
        // copies must outlive them.
        clipboard_->keep_after_exit();
      }
      if (clipboard_->own(targets).has_value()) return true;
      clipboard_.reset();
    }
    return false;
  }

  std::mutex lock_;
  std::shared_ptr<::platform::x11::Clipboard> clipboard_;
};

std::mutex installed_lock;
std::shared_ptr<SystemClipboard> installed;

// Waits while any of Shift, Control, Option (Alt) and Command (Super) is held, at most 350 ms, so
// that the posted chord is not read with a key the user still holds.
void wait_for_modifiers_released() {
  const auto until = std::chrono::steady_clock::now() + 350ms;
  while ((capture::platform::modifier_flags() & 0x1e0000) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
}

base::Result<void> paste_after(std::chrono::milliseconds pause, Clipboard& clipboard) {
  std::this_thread::sleep_for(pause);
  return clipboard.paste();
}

}  // namespace

std::shared_ptr<SystemClipboard> x11_clipboard() {
  static const auto clipboard = std::make_shared<X11Clipboard>();
  return clipboard;
}

std::shared_ptr<SystemClipboard> system_clipboard() {
  std::lock_guard guard(installed_lock);
  return installed ? installed : x11_clipboard();
}

void install_system_clipboard(std::shared_ptr<SystemClipboard> clipboard) {
  std::lock_guard guard(installed_lock);
  installed = std::move(clipboard);
}

base::Result<std::pair<std::filesystem::path, model::MarvexBundle>> load_bundle(std::string_view reference) {
  return bundle::load_bundle_in(default_captures_dir(), std::filesystem::path(reference));
}

base::Result<void> copy_string_to_clipboard(std::string_view text) {
  if (!system_clipboard()->set_text(text)) return std::unexpected(base::Report("Could not copy text to clipboard"));
  return {};
}

base::Result<void> copy_png_to_clipboard(std::span<const unsigned char> png) {
  if (!system_clipboard()->set_png(png)) return std::unexpected(base::Report("Could not copy PNG image to clipboard"));
  return {};
}

base::Result<void> copy_bundle_to_clipboard(std::string_view reference) {
  const auto [folder, bundle] = BASE_TRY(load_bundle(reference));
  return copy_string_to_clipboard(sketch::summary_markdown(bundle, folder));
}

base::Result<void> paste_bundle_with(std::string_view reference, Clipboard& clipboard) {
  capture::platform::ensure_external_app_active();
  const auto [folder, bundle] = BASE_TRY(load_bundle(reference));
  const bool terminal = capture::is_frontmost_terminal();
  const std::string summary = sketch::summary_markdown(bundle, folder);
  if (!bundle.keyframes.empty()) {
    // The checked join: a record that names a file outside its folder names no contact sheet.
    const auto sheet = bundle::file_in(folder, bundle.contact_sheet);
    if (!sheet) return std::unexpected(base::Report("Could not read contact sheet"));
    auto bytes = base::file::read_regular_file(*sheet);
    if (!bytes) return std::unexpected(base::Report("Could not read contact sheet").caused_by(bytes.error().code().message()));
    wait_for_modifiers_released();
    if (terminal) {
      BASE_TRY(copy_string_to_clipboard(sheet->string()));
    } else {
      const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
      BASE_TRY(copy_png_to_clipboard({data, bytes->size()}));
    }
    BASE_TRY(paste_after(20ms, clipboard));
    std::this_thread::sleep_for(160ms);
    BASE_TRY(copy_string_to_clipboard(summary));
    return paste_after(20ms, clipboard);
  }
  wait_for_modifiers_released();
  BASE_TRY(copy_string_to_clipboard(summary));
  return paste_after(20ms, clipboard);
}

base::Result<void> open_path(const std::filesystem::path& path) {
  const int status = BASE_TRY(base::process::run({::platform::opener::program(), path.string()}));
  if (status != 0) return std::unexpected(base::Report(fmt::format("open {} failed", path.string())));
  return {};
}

}  // namespace marvex_capture::handoff
