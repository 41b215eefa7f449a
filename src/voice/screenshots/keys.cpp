#include "screenshots/keys.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <mutex>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/screen_access.hpp"
#include "feedback/feedback.hpp"
#include "labs/labs.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "suppression/bindings.hpp"
#include "suppression/hotkey.hpp"
#include "suppression/tap.hpp"

namespace tavrin::screenshots {
namespace {

constexpr const char* kKeysTarget = "tavrin::screenshots";
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint8_t kOpen = 0;
constexpr std::uint8_t kClose = 255;

struct UiSlot {
  std::mutex mutex;
  std::optional<ScreenshotUi> ui;
};
UiSlot& ui_slot() {
  static UiSlot slot;
  return slot;
}

std::optional<ScreenshotUi> current_ui() {
  std::lock_guard lock(ui_slot().mutex);
  return ui_slot().ui;
}

void send_picker(std::uint8_t request) {
  if (auto ui = current_ui(); ui && ui->picker) ui->picker(request);
}

// The picker flags and the keys swallowed on their way down, under one short lock.
struct KeyState {
  std::mutex mutex;
  std::atomic<bool> opening{false};
  std::atomic<std::uint8_t> mode{0};
  std::atomic<std::uint32_t> window{0};
  std::array<std::uint64_t, 2> held{0, 0};  // codes 0-63 and 64-127
  std::atomic<bool> any_held{false};        // whether `held` has a bit set, read without the lock

  bool is_held(std::uint16_t code) const { return (held[code / 64] >> (code % 64)) & 1U; }
  void set_held(std::uint16_t code, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (code % 64);
    held[code / 64] = on ? held[code / 64] | bit : held[code / 64] & ~bit;
    any_held.store(held[0] != 0 || held[1] != 0, std::memory_order_relaxed);
  }
};
KeyState& keys() {
  static KeyState state;
  return state;
}

// The seams in use, read on every key without a lock; every set of seams ever installed is kept,
// so that a thread still holding an older one never sees it freed.
struct SeamSlot {
  std::mutex mutex;
  std::vector<std::unique_ptr<const KeySeams>> all;
  std::atomic<const KeySeams*> current{nullptr};
};
SeamSlot& seam_slot() {
  static SeamSlot slot;
  return slot;
}

const KeySeams* install_seams(KeySeams seams) {
  std::lock_guard lock(seam_slot().mutex);
  seam_slot().all.push_back(std::make_unique<const KeySeams>(std::move(seams)));
  seam_slot().current.store(seam_slot().all.back().get(), std::memory_order_release);
  return seam_slot().all.back().get();
}

const KeySeams* seams() {
  if (const KeySeams* s = seam_slot().current.load(std::memory_order_acquire)) return s;
  {
    std::lock_guard lock(seam_slot().mutex);
    if (const KeySeams* s = seam_slot().current.load(std::memory_order_acquire)) return s;
  }
  return install_seams(app_key_seams());
}

// The tap grabs Space and Escape only while a picker is opening: it looks again on each change.
void set_opening(bool on) {
  if (keys().opening.exchange(on) != on) suppression::tap::key_consumer_changed();
}

enum class Action : std::uint8_t { none, open, switch_mode, close };

void open_picker(const KeySeams* s) {
  if (!s->screen_readable()) {
    set_opening(false);
    BASE_INFO(kKeysTarget, "screenshot needs Screen Recording");
    if (s->screen_refused) s->screen_refused();
    return;
  }
  send_picker(kOpen);
}

// The picker stays on screen a few frames after a pick while it fades; an X screen grab cannot
// leave an unmanaged window out, so the shot waits (at most 2 s) for the picker to go.
void wait_for_picker_gone(const Desk& desk) {
  const std::uint32_t number = picker_window();
  if (number == 0 || !desk.windows) return;
  for (int i = 0; i < 200; ++i) {
    const auto windows = desk.windows();
    if (std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.number == number; })) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void run_screenshot(const capture_host::CaptureTarget& target, const KeySeams* s) {
  const Desk desk = s->desk();
  wait_for_picker_gone(desk);
  auto saved = take_and_save(target, desk);
  if (saved) {
    BASE_INFO(kKeysTarget, "screenshot saved", {"path", *saved});
    return;
  }
  BASE_WARN(kKeysTarget, "screenshot failed", {"error", saved.error().alternate()});
  if (s->error_cue) s->error_cue();
}

}  // namespace

bool set_ui(ScreenshotUi ui) {
  std::lock_guard lock(ui_slot().mutex);
  if (ui_slot().ui) return false;
  ui_slot().ui = std::move(ui);
  return true;
}

bool ui_set() {
  std::lock_guard lock(ui_slot().mutex);
  return ui_slot().ui.has_value();
}

static bool gate_open(const KeySeams& s) { return s.gate ? s.gate() : labs::screenshots_enabled(); }

KeySeams app_key_seams() {
  KeySeams s;
  // No gate: Labs › Screenshots itself, asked directly on every key.
  s.chord = []() -> std::optional<suppression::hotkey::ChordMatcher> {
    auto binding = app_settings::screenshot_binding();
    if (!binding) return std::nullopt;
    return suppression::chord_of(*binding);
  };
  s.recorder_active = [] { return suppression::RECORDING_SHORTCUT.load(); };
  s.screen_readable = [] {
    return marvex_capture::capture::platform::screen_capture_usable(true) ||
           capture_host::screen_access::status() == capture_host::screen_access::ScreenAccess::Granted;
  };
  s.spawn = [](std::string name, std::function<void()> body) { return base::try_spawn(std::move(name), std::move(body)); };
  s.error_cue = [] { feedback::play(feedback::FeedbackCue::Error); };
  s.desk = real_desk;
  return s;
}

void set_key_seams(KeySeams replacement) {
  install_seams(std::move(replacement));
  std::lock_guard lock(keys().mutex);
  keys().opening.store(false);
  keys().mode.store(0);
  keys().held = {0, 0};
  keys().any_held.store(false);
}

// The keys while the switch is on, a picker is up or a key is held.
[[gnu::noinline]] static std::uint8_t answer_key(KeyState& k, const KeySeams* s, std::uint16_t code, bool down,
                                                  bool repeat, std::uint64_t flags) {
  Action action = Action::none;
  std::uint8_t answer = 0;
  {
    std::lock_guard lock(k.mutex);
    const bool opening = k.opening.load();
    // Idle: nothing to look at while the switch is off.
    if (!opening && k.held == std::array<std::uint64_t, 2>{0, 0} && !gate_open(*s)) return 0;
    if (code >= 128) return 0;
    if (down) {
      if (s->recorder_active && s->recorder_active()) return 0;
      const auto chord = gate_open(*s) ? s->chord() : std::nullopt;
      if (chord && chord->kind == 1 && chord->key == code && suppression::hotkey::modifiers_match_exactly(*chord, flags)) {
        if (!opening) action = Action::open;
      } else if (opening && code == kSpace) {
        action = Action::switch_mode;
      } else if (opening && code == kEscape) {
        action = Action::close;
      } else {
        return 0;
      }
      k.set_held(code, true);
      if (repeat) action = Action::none;
      answer = code == kEscape ? 1 : 2;
    } else {
      if (!k.is_held(code)) return 0;
      k.set_held(code, false);
      return code == kEscape ? 1 : 2;
    }
  }
  switch (action) {
    case Action::open: spawn_open_thread(); break;
    case Action::close:
      set_opening(false);
      send_picker(kClose);
      break;
    case Action::switch_mode: {
      const std::uint8_t mode = k.mode.load() == 0 ? 1 : 0;
      k.mode.store(mode);
      send_picker(mode);
      break;
    }
    case Action::none: break;
  }
  return answer;
}

std::uint8_t handle_key(std::uint16_t code, bool down, bool repeat, std::uint64_t flags) {
  auto& k = keys();
  const KeySeams* s = seams();
  // Idle (no picker, no key held, the switch off): every key of the session passes here, so
  // this answer takes no lock.
  if (!k.opening.load(std::memory_order_relaxed) && !k.any_held.load(std::memory_order_relaxed) && !gate_open(*s))
    return 0;
  return answer_key(k, s, code, down, repeat, flags);
}

std::vector<suppression::hotkey::ChordMatcher> key_grabs() {
  std::vector<suppression::hotkey::ChordMatcher> out;
  auto s = seams();
  if (gate_open(*s)) {
    if (auto chord = s->chord(); chord && chord->kind == 1 && chord->key < 128) out.push_back(*chord);
  }
  if (keys().opening.load()) {
    for (std::uint16_t code : {kSpace, kEscape}) {
      suppression::hotkey::ChordMatcher plain;
      plain.kind = 1;
      plain.key = code;
      out.push_back(plain);
    }
  }
  return out;
}

void install_keys() {
  static std::once_flag once;
  std::call_once(once, [] {
    suppression::tap::set_key_consumer({handle_key, key_grabs});
  });
}

bool spawn_open_thread() {
  auto s = seams();
  // Without a picker overlay nothing could close a picker that began to open.
  if (!gate_open(*s) || !current_ui() || !current_ui()->picker) return false;
  if (keys().opening.exchange(true)) return false;
  suppression::tap::key_consumer_changed();
  keys().mode.store(0);
  auto thread = s->spawn("tavrin-screenshot-open", [s] { open_picker(s); });
  if (!thread) {
    set_opening(false);
    return false;
  }
  thread->detach();
  return true;
}

bool picker_opening() { return keys().opening.load(); }
std::uint8_t picker_mode() { return keys().mode.load(); }
void note_picker_window(std::uint32_t number) { keys().window.store(number); }
std::uint32_t picker_window() { return keys().window.load(); }

void start_screenshot(std::optional<capture_host::CaptureTarget> target) {
  if (!target) return;
  set_opening(false);
  send_picker(kClose);
  auto s = seams();
  auto thread = s->spawn("tavrin-screenshot", [target = *target, s] { run_screenshot(target, s); });
  if (!thread) {
    BASE_WARN(kKeysTarget, "could not start a screenshot", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

void show_thumbnail(const std::filesystem::path& saved, const Image& image) {
  auto ui = current_ui();
  if (!ui || !ui->thumbnail) return;
  ui->thumbnail(saved, thumbnail(image));
}

}  // namespace tavrin::screenshots
