#include <algorithm>
#include <set>
#include <vector>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "platform/x11_display.hpp"
#include "platform/x11_tap.hpp"
#include "suppression/hotkey.hpp"
#include "suppression/modifier_keys.hpp"
#include "suppression/tap.hpp"

namespace tavrin::suppression {
namespace {

constexpr const char* kTarget = "tavrin::suppression::tap";
// The health check's period; the grabs follow the shortcuts and the flags when they are nudged.
constexpr auto kTick = std::chrono::seconds(5);

// X button numbers as the macOS numbering of mouse buttons (0 left, 1 right, 2 middle, ...);
// none for the wheel, which X reports as buttons 4 to 7.
std::optional<std::uint16_t> mouse_number(std::uint32_t x_button) {
  switch (x_button) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    case 4: case 5: case 6: case 7: return std::nullopt;
    default: return static_cast<std::uint16_t>(x_button - 5);  // 8 back, 9 forward, ...
  }
}

std::uint32_t x_button_of(std::uint16_t number) {
  switch (number) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return number + 5u;
  }
}

std::uint64_t sideless(const hotkey::ChordMatcher& m) {
  std::uint64_t flags = 0;
  if (m.control != hotkey::side::none) flags |= flag::control;
  if (m.option != hotkey::side::none) flags |= flag::option;
  if (m.shift != hotkey::side::none) flags |= flag::shift;
  if (m.command != hotkey::side::none) flags |= flag::command;
  return flags;
}

struct TapThread {
  base::Sender<TapEvent> sender;
  std::shared_ptr<PendingQueue> pending;
  std::shared_ptr<TapControls> controls;
  std::unique_ptr<platform::x11::InputTap> input;
  tap::SwallowTable table;
  std::set<std::uint16_t> modifiers_down;
  std::vector<platform::x11::GrabRequest> grabs;
  std::set<std::pair<bool, std::uint16_t>> refused_logged;
  bool stopped = false;
  // Presses a key consumer swallowed, answered again when the grabbed press comes.
  std::set<std::uint16_t> consumer_swallowed;
  std::optional<std::pair<double, double>> last_place;  // the pointer where an event last placed it

  std::uint64_t flags() const {
    std::vector<std::uint16_t> down(modifiers_down.begin(), modifiers_down.end());
    return flags_of_keys(down);
  }

  void forward(TapEvent event) {
    if (!tap::forward_event(sender, *pending, *controls, event)) stopped = true;
  }

  // The presses the X server must hold for a decision: every key chord of the snapshot, Escape
  // while the controller swallows it, and the mouse buttons of mouse shortcuts.
  std::vector<platform::x11::GrabRequest> wanted(const hotkey::ShortcutSnapshot& snapshot) const {
    std::vector<platform::x11::GrabRequest> out;
    for (std::size_t slot = 0; slot < snapshot.size(); ++slot) {
      const auto& m = snapshot[slot];
      if (m.kind != 1 || (slot == 6 && !controls->extra_slot_enabled.load())) continue;
      platform::x11::GrabRequest g;
      g.modifiers = sideless(m);
      if (m.key >= MOUSE_CODE) {
        g.button = true;
        g.x_button = x_button_of(m.key & 0x1F);
      } else {
        g.virtual_key = m.key;
      }
      if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
    if (controls->escape_swallows.load()) out.push_back({false, 53, 0, 0});
    if (auto consumer = tap::key_consumer(); consumer && consumer->grabs) {
      for (const auto& m : consumer->grabs()) {
        if (m.kind != 1 || m.key >= MOUSE_CODE) continue;
        platform::x11::GrabRequest g{false, m.key, 0, sideless(m)};
        if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
      }
    }
    return out;
  }

  void regrab(bool force) {
    // Pointer moves and places are read only while a capture wants them.
    input->set_pointer_events(tap::capture_input_wanted());
    auto now = wanted(current_shortcuts());
    if (!force && now == grabs) return;
    grabs = now;
    for (const auto& g : input->set_grabs(grabs)) {
      if (!refused_logged.insert({g.button, g.button ? static_cast<std::uint16_t>(g.x_button) : g.virtual_key}).second) continue;
      BASE_WARN(kTarget, "could not grab the shortcut; another application holds it",
                {"code", g.button ? g.x_button : g.virtual_key}, {"button", g.button});
    }
  }

  void tick() {
    regrab(false);
    // The health check: mouse shortcuts moved in or out of the grabbed set.
    const bool mouse = tap::has_mouse_shortcut(current_shortcuts());
    std::lock_guard lock(table.mutex);
    if (mouse != table.mouse_shortcuts) {
      BASE_INFO(kTarget, "moving mouse events between event taps", {"filter_mouse", mouse});
      table.mouse_shortcuts = mouse;
    }
  }

  bool recording() const { return controls->shortcut_recorder.load() || RECORDING_SHORTCUT.load(); }

  // A record for a running capture, placed where the event was read.
  // Its modifiers are the keyboard's own state at the event, not the count of presses and
  // releases above, which a chord pressed all at once can leave off by one.
  tap::CaptureInput capture_record(const platform::x11::InputEvent& e, tap::CaptureInput::Kind kind,
                                   std::uint64_t now) {
    if (e.placed) last_place = std::pair{e.x, e.y};
    tap::CaptureInput input;
    input.kind = kind;
    const bool key = e.kind == platform::x11::InputEvent::Kind::key;
    input.flags = flags_at_event(e.modifier_flags, key ? std::optional(e.virtual_key) : std::nullopt, e.down);
    if (last_place) {
      input.placed = true;
      input.x = last_place->first;
      input.y = last_place->second;
    }
    input.at_ns = now;
    return input;
  }


  bool on_key(const platform::x11::InputEvent& e) {
    if (e.synthetic || e.virtual_key == 0xFFFF) return false;  // the app's own events are not looked at
    const std::uint64_t now = audio::instant::host_now_ns();
    if (auto bits = modifier_bits(e.virtual_key)) {
      if (recording()) return false;
      if (e.down) {
        modifiers_down.insert(e.virtual_key);
      } else {
        modifiers_down.erase(e.virtual_key);
      }
      if (tap::capture_input_wanted())
        tap::forward_capture_input(capture_record(e, tap::CaptureInput::Kind::modifiers, now));
      forward({TapKind::modifiers, false, 0, flags(), 0, 0, 0, 0, now});
      return false;
    }
    // The screenshot keys come first: 1 swallows the key here, 2 once the shortcuts have seen it.
    std::uint8_t consumer_answer = 0;
    if (auto consumer = tap::key_consumer(); consumer && consumer->handle)
      consumer_answer = consumer->handle(e.virtual_key, e.down, e.repeat, flags());
    if (e.down && consumer_answer != 0) {
      consumer_swallowed.insert(e.virtual_key);
    } else {
      consumer_swallowed.erase(e.virtual_key);
    }
    if (consumer_answer == 1) return true;
    TapEvent event{TapKind::key, e.down, e.virtual_key, flags(), 0, 0, 0, 0, now};
    if (recording()) {
      if (e.down) controls->unswallowed_presses.fetch_add(1);
      std::lock_guard lock(table.mutex);
      table.decisions.clear();
      return false;
    }
    forward(event);
    bool swallow = tap::swallow_decision(table, event, true, current_shortcuts(),
                                         controls->escape_swallows.load(),
                                         controls->extra_slot_enabled.load());
    swallow = swallow || consumer_answer == 2;
    if (e.down && !e.repeat && !swallow) {
      controls->unswallowed_presses.fetch_add(1);
      if (tap::capture_input_wanted()) {
        auto input = capture_record(e, tap::CaptureInput::Kind::key, now);
        input.key = e.virtual_key;
        input.down = true;
        tap::forward_capture_input(input);
      }
    }
    return swallow;
  }

  // Pointer moves and the wheel's buttons 4 to 7 (one line a click) go only to a capture.
  void on_pointer(const platform::x11::InputEvent& e) {
    if (!tap::capture_input_wanted()) return;
    const std::uint64_t now = audio::instant::host_now_ns();
    if (e.kind == platform::x11::InputEvent::Kind::motion) {
      tap::forward_capture_input(capture_record(e, tap::CaptureInput::Kind::move, now));
      return;
    }
    if (e.button >= 4 && e.button <= 7) {
      if (!e.down) return;
      auto input = capture_record(e, tap::CaptureInput::Kind::scroll, now);
      input.dy = e.button == 4 ? 1 : e.button == 5 ? -1 : 0;
      input.dx = e.button == 6 ? 1 : e.button == 7 ? -1 : 0;
      tap::forward_capture_input(input);
      return;
    }
    if (e.button != 1 && e.button != 3) return;
    auto input = capture_record(e, tap::CaptureInput::Kind::button, now);
    input.down = e.down;
    input.right = e.button == 3;
    tap::forward_capture_input(input);
  }

  bool on_button(const platform::x11::InputEvent& e) {
    on_pointer(e);
    auto number = mouse_number(e.button);
    if (!number || recording()) return false;
    const std::uint16_t code = MOUSE_CODE | *number;
    const auto snapshot = current_shortcuts();
    bool shortcut = false;
    for (std::size_t slot : {0u, 1u, 2u, 5u}) shortcut |= snapshot[slot].kind == 1 && snapshot[slot].key == code;
    const std::uint64_t now = audio::instant::host_now_ns();
    TapEvent event{TapKind::key, e.down, code, flags(), 0, 0, 0, 0, now};
    if (!shortcut) {
      bool known = false;
      {
        std::lock_guard lock(table.mutex);
        known = table.decisions.contains(code);
      }
      if (e.down) {
        event.kind = TapKind::mouse;
        forward(event);
        controls->unswallowed_presses.fetch_add(1);
        return false;
      }
      if (!known) return false;
    }
    forward(event);
    const bool swallow = tap::swallow_decision(table, event, true, snapshot, false,
                                               controls->extra_slot_enabled.load());
    if (e.down && !swallow) controls->unswallowed_presses.fetch_add(1);
    return swallow;
  }

  // A grabbed press: the raw event came first and holds the decision.
  bool on_grabbed(std::uint16_t code) {
    std::lock_guard lock(table.mutex);
    auto found = table.decisions.find(code);
    return found != table.decisions.end() && found->second;
  }

  bool on_event(const platform::x11::InputEvent& e) {
    using K = platform::x11::InputEvent::Kind;
    switch (e.kind) {
      case K::key: return on_key(e);
      case K::button: return on_button(e);
      case K::grabbed_key:
        if (consumer_swallowed.contains(e.virtual_key)) return true;
        return !recording() && on_grabbed(e.virtual_key);
      case K::motion: on_pointer(e); return false;
      case K::grabbed_button: {
        auto number = mouse_number(e.button);
        return number && !recording() && on_grabbed(MOUSE_CODE | *number);
      }
      case K::mapping_changed:
        // Key codes may mean other keys now: every tracked key state is stale.
        keyboard_input_sources::note_layout_changed();
        modifiers_down.clear();
        forward({TapKind::taps_reset, false, 0, 0, 0, 0, 0, 0, 0});
        return false;
    }
    return false;
  }
};

void run_tap_thread(base::Sender<TapEvent> sender, base::OneshotSender<base::Result<void>> started,
                    std::shared_ptr<PendingQueue> pending, std::shared_ptr<TapControls> controls) {
  auto input = platform::x11::InputTap::open();
  if (!input) {
    // Where macOS asks for the Accessibility permission, what a Linux user can mend is the X
    // display: none in reach (DISPLAY unset, or the server refuses), or one without XInput 2.1.
    const char* cause = platform::x11::display_reachable()
                            ? "could not create keyboard event tap; the X display has no XInput 2.1"
                            : "could not create keyboard event tap; no X display is reachable";
    std::move(started).send(std::unexpected(base::Report(cause).caused_by(input.error().message())));
    return;
  }
  TapThread t{std::move(sender), std::move(pending), controls, std::move(*input), {}, {}, {}, {}, false, {}, {}};
  {
    std::lock_guard lock(t.table.mutex);
    t.table.mouse_shortcuts = tap::has_mouse_shortcut(current_shortcuts());
  }
  t.regrab(true);
  platform::x11::InputTap* raw = t.input.get();
  {
    std::lock_guard lock(controls->stop_lock);
    controls->stop = [raw] { raw->stop(); };
    controls->nudge = [raw] { raw->nudge(); };
  }
  // Through the controls, whose nudge is gone before the tap is.
  const auto following = follow_shortcuts([controls] { nudge_tap(*controls); });
  // Shortcuts published between the first grab and the follower are not missed.
  nudge_tap(*controls);
  std::move(started).send({});
  raw->run([&t](const platform::x11::InputEvent& e) { return t.on_event(e); }, [&t] { t.tick(); }, kTick);
  std::lock_guard lock(controls->stop_lock);
  controls->stop = nullptr;
  controls->nudge = nullptr;
}

}  // namespace

base::Result<TapHandle> start_tap() {
  auto [sender, receiver] = base::unbounded_channel<TapEvent>();
  auto [started, start_result] = base::oneshot<base::Result<void>>();
  auto pending = std::make_shared<PendingQueue>();
  auto controls = std::make_shared<TapControls>();
  auto spawned = base::try_spawn_unnamed(
      [sender = std::move(sender), started = std::move(started), pending, controls]() mutable {
        run_tap_thread(std::move(sender), std::move(started), pending, controls);
      });
  if (!spawned) base::fatal("failed to spawn thread");
  std::jthread thread = std::move(*spawned);
  auto result = start_result.recv_timeout(std::chrono::seconds(2));
  if (!result) {
    // The thread may still start; it ends at its first forward into the closed channel.
    thread.detach();
    return std::unexpected(base::Report("timed out starting the keyboard event tap"));
  }
  if (!*result) {
    thread.join();
    return std::unexpected(std::move(*result).error());
  }
  return TapHandle(std::move(receiver), pending, controls, std::move(thread));
}

}  // namespace tavrin::suppression
