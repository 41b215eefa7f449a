#include "screenshots/system_shortcut.hpp"

#include <array>
#include <mutex>

#include "app_settings/apply.hpp"
#include "app_settings/hotkeys/hotkey_names.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "platform/shell_keybindings.hpp"
#include "suppression/bindings.hpp"

namespace tavrin::screenshots::system_shortcut {
namespace {

constexpr const char* kTarget = "tavrin::screenshots::system_shortcut";
constexpr std::uint64_t kCommand = 0x100000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000;
constexpr std::uint64_t kModifiers = 0x1E0000;
// Print Screen sits where a Mac keyboard has F13, as Scroll Lock and Pause sit at F14 and F15.
constexpr std::uint16_t kPrintKey = 105;

struct Default {
  int number;
  SystemKey key;
};
constexpr std::array<Default, 5> kDefaults{{
    {28, {20, 0x120000}}, {29, {20, 0x160000}}, {30, {21, 0x120000}}, {31, {21, 0x160000}}, {184, {23, 0x120000}},
}};

bool same_key(const ChordMatcher& chord, const SystemKey& system) {
  return chord.key == system.key && (system.mask & kModifiers) == chord_mask(chord);
}

}  // namespace

std::uint64_t chord_mask(const ChordMatcher& chord) {
  using suppression::hotkey::side::none;
  std::uint64_t mask = 0;
  if (chord.command != none) mask |= kCommand;
  if (chord.shift != none) mask |= kShift;
  if (chord.control != none) mask |= kControl;
  if (chord.option != none) mask |= kOption;
  return mask;
}

bool collides_with_symbolic(const ChordMatcher& chord, const SymbolicHotkeys& hotkeys) {
  if (chord.kind != 1) return false;
  for (const Default& d : kDefaults) {
    SystemKey key = d.key;
    if (hotkeys) {
      if (auto entry = hotkeys->find(d.number); entry != hotkeys->end()) {
        if (!entry->second.enabled) continue;
        if (entry->second.parameters) key = *entry->second.parameters;
      }
    }
    if (same_key(chord, key)) return true;
  }
  return false;
}

std::optional<SystemKey> parse_accelerator(std::string_view accelerator) {
  SystemKey out;
  while (!accelerator.empty() && accelerator.front() == '<') {
    const auto close = accelerator.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string name = base::unicode::to_lower(accelerator.substr(1, close - 1));
    if (name == "shift") {
      out.mask |= kShift;
    } else if (name == "control" || name == "ctrl" || name == "primary") {
      out.mask |= kControl;
    } else if (name == "alt" || name == "mod1") {
      out.mask |= kOption;
    } else if (name == "super" || name == "mod4" || name == "meta") {
      out.mask |= kCommand;
    } else {
      return std::nullopt;  // Hyper and the like: no modifier a chord can hold
    }
    accelerator.remove_prefix(close + 1);
  }
  if (accelerator.empty()) return std::nullopt;
  const std::string key = base::unicode::to_lower(accelerator);
  if (key == "print" || key == "sys_req") {
    out.key = kPrintKey;
    return out;
  }
  auto typed = app_settings::hotkeys::parse_typed_key(accelerator);
  if (!typed || typed->code < 0) return std::nullopt;
  out.key = static_cast<std::uint16_t>(typed->code);
  return out;
}

bool collides_with_accelerators(const ChordMatcher& chord, const Accelerators& shortcuts) {
  if (chord.kind != 1 || !shortcuts) return false;
  for (const auto& accelerators : *shortcuts) {
    for (const auto& accelerator : accelerators) {
      if (auto key = parse_accelerator(accelerator); key && same_key(chord, *key)) return true;
    }
  }
  return false;
}

bool system_hotkey_conflict(const ChordMatcher& chord) {
  if (chord.kind != 1) return false;
  Accelerators shortcuts;
  if (auto bindings = platform::shell_keybindings::screenshot_bindings()) {
    shortcuts.emplace();
    for (auto& binding : *bindings) shortcuts->push_back(std::move(binding.accelerators));
  }
  return collides_with_accelerators(chord, shortcuts);
}

bool ConflictCache::check(const std::optional<ChordMatcher>& chord, Clock::time_point now,
                          const std::function<bool(const ChordMatcher&)>& compare) {
  if (chord_ && *chord_ == chord && now - at_ < std::chrono::seconds(2)) return result_;
  result_ = chord && chord->kind != 2 && compare(*chord);
  chord_ = chord;
  at_ = now;
  return result_;
}

bool conflicts() {
  static std::mutex mutex;
  static ConflictCache cache;
  std::optional<ChordMatcher> chord;
  if (auto binding = app_settings::screenshot_binding()) chord = suppression::chord_of(*binding);
  std::lock_guard lock(mutex);
  return cache.check(chord, ConflictCache::Clock::now(), system_hotkey_conflict);
}

base::Result<void> open_desktop_settings(DesktopSettingsPage page) {
  const bool keyboard = page == DesktopSettingsPage::keyboard;
  const std::array<std::vector<std::string>, 2> programs{
      std::vector<std::string>{"gnome-control-center", "keyboard"},
      std::vector<std::string>{"systemsettings", keyboard ? "kcm_keyboard" : "kcm_keys"}};
  base::process::StartOptions detached;
  detached.new_session = true;
  base::Report failure("no settings program of the desktop is installed");
  for (const auto& program : programs) {
    auto started = base::process::start(program, detached);
    if (!started) {
      failure = std::move(started).error();
      continue;
    }
    // The settings window lives as long as the user keeps it; a thread of its own reaps it then.
    auto reaper = base::try_spawn("tavrin-settings", [child = std::move(*started)]() mutable { (void)child.wait(); });
    if (reaper) reaper->detach();
    return {};
  }
  return std::unexpected(std::move(failure));
}

void open_keyboard_settings() {
  if (auto opened = open_desktop_settings(DesktopSettingsPage::keyboard); !opened) {
    BASE_WARN(kTarget, "could not open Keyboard settings", {"error", opened.error().alternate()});
  }
}

}  // namespace tavrin::screenshots::system_shortcut
