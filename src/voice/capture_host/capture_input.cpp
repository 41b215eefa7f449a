// The app's own windows that captures leave out, and the capture-input thread's events: stamped,
// labelled and handed to the recording's input sink, with the annotation pen's state.

#include <algorithm>
#include <mutex>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/host_slots.hpp"

namespace tavrin::capture_host {

// --- Own windows -----------------------------------------------------------------------------

void note_own_window(std::uint8_t slot, std::uint32_t number) {
  if (slot >= 3) return;
  {
    std::lock_guard lock(own_windows().mutex);
    own_windows().slots[slot] = number;
  }
  if (slot == 0) own_windows().generation.fetch_add(1, std::memory_order_release);
}

std::array<std::optional<std::uint32_t>, 3> own_window_slots() {
  std::lock_guard lock(own_windows().mutex);
  return own_windows().slots;
}

engine::Exclusions own_window_exclusions() {
  engine::Exclusions out;
  {
    std::lock_guard lock(own_windows().mutex);
    for (std::size_t i = 0; i < 3; ++i) {
      if (!own_windows().slots[i]) continue;
      out.all.push_back(*own_windows().slots[i]);
      if (i < 2) out.overlays.push_back(*own_windows().slots[i]);
      if (i == 0) out.pass_through.push_back(*own_windows().slots[i]);
    }
  }
  out.show_overlays = app_settings::show_overlays_in_recordings();
  return out;
}

// --- Input -----------------------------------------------------------------------------------

std::shared_ptr<InputState> input_state() {
  std::lock_guard lock(input_slot().mutex);
  return input_slot().state;
}

void forward_input_event(const InputEvent& event) {
  std::optional<base::Sender<InputEvent>> events;
  {
    std::lock_guard lock(input_slot().mutex);
    events = input_slot().events;
  }
  if (!events || !events->try_send(event)) input_slot().dropped.fetch_add(1);
}

// One event of the capture-input thread: stamped with the capture's time, keys labelled, the
// pen's flags forced while it is active, presses and scrolls on the capsule dropped, then handed
// to the recording's input sink; the capture's first press marks it as interacted.
void forward_input(const InputEvent& event, InputState& state, CapsuleHitTest& capsule) {
  std::shared_ptr<CaptureProgress> first;
  std::shared_ptr<PenAndInk> ink;
  std::filesystem::path bundle;
  bool lift = false;
  {
    std::lock_guard lock(state.mutex);
    if (!state.capture || !state.live) return;
    engine::HostInput input;
    input.kind = static_cast<engine::HostInput::Kind>(std::min<std::uint8_t>(event.kind, 4));
    input.t_ms = event.at_ns > state.start_ns ? (event.at_ns - state.start_ns) / 1'000'000 : 0;
    if (event.kind != 4 && event.placed && !event.lift) state.last_place = std::pair{event.x, event.y};
    if (event.kind != 4) {
      // A pointer event with no place of its own is at the last place seen; before any, it is
      // nowhere, and a stroke must not start at the screen's corner.
      if (!state.last_place) return;
      input.x = state.last_place->first;
      input.y = state.last_place->second;
    }
    input.dx = event.dx;
    input.dy = event.dy;
    input.secondary = event.secondary;
    input.command = (event.modifiers & 0x100000) != 0;
    input.control = (event.modifiers & 0x40000) != 0;
    input.option = (event.modifiers & 0x80000) != 0;
    input.shift = (event.modifiers & 0x20000) != 0;
    if (input.kind == engine::HostInput::Kind::key) input.label = key_label(event.key);
    using Kind = engine::HostInput::Kind;
    bool hit_test = input.kind == Kind::down || input.kind == Kind::scroll;
    PenAndInk* shared = state.pen_and_ink.get();
    if (shared != nullptr && pen_active(shared->pen, true, event.at_ns)) {
      auto& pen = shared->pen;
      const bool held = pen.held_long(event.at_ns);
      switch (input.kind) {
        case Kind::down:
          if (!input.secondary) pen.set_pending_stroke(true);
          input.draw_press = true;
          break;
        case Kind::up:
          if (!input.secondary && pen.take_pending_stroke() && !held) lift = true;
          input.draw_press = true;
          break;
        case Kind::move:
          input.drawing = held || (pen.pen() && pen.pending_stroke());
          break;
        default: break;
      }
      hit_test = input.kind == Kind::scroll;
    } else if (shared != nullptr && input.kind == Kind::down && !input.secondary && shared->pen.pending_stroke()) {
      shared->pen.set_pending_stroke(false);  // written only when set: a store here fences every click
    }
    if (hit_test && shared != nullptr) {
      const auto area_generation = shared->capsule.generation();
      const auto window_generation = own_windows().generation.load(std::memory_order_acquire);
      if (area_generation != state.capsule_seen || window_generation != state.windows_seen) {
        state.capsule_seen = area_generation;
        state.windows_seen = window_generation;
        state.capsule_area = shared->capsule.area();
        std::lock_guard table(own_windows().mutex);
        state.capsule_window = own_windows().slots[0];
      }
      // Host time is the monotonic clock's, so the event's time serves the lookup's cache.
      const CapsuleHitTest::Clock::time_point at{std::chrono::nanoseconds(event.at_ns)};
      if (capsule.hits(event.x, event.y, state.capsule_area, state.capsule_window, at)) {
        ++state.on_capsule;
        if (input.kind == Kind::down) BASE_DEBUG(kTarget, "a press on the capsule", {"x", input.x}, {"y", input.y});
        return;
      }
    }
    ++state.forwarded;
    // Where the capture took each press and release: the desktop's raw events come without a
    // place, so each is placed where the pointer is when it is read.
    if (input.kind == Kind::down || input.kind == Kind::up)
      BASE_DEBUG(kTarget, input.kind == Kind::down ? "the capture took a press" : "the capture took a release",
                 {"x", input.x}, {"y", input.y});
    if ((input.kind == Kind::down || input.kind == Kind::scroll) && !state.first_press.expired()) {
      first = state.first_press.lock();
      state.first_press.reset();
      if (first) bundle = *state.capture;
    }
    if (state.sink) state.sink->send(input);
    ink = state.pen_and_ink;
  }
  // The ink overlay sleeps at rest: what the capture took may have drawn on it.
  if (ink) ink->ink.poke();
  // Posted after the lock: the release event goes through the same queue.
  if (lift) lift_pen();
  if (!first) return;
  std::lock_guard lock(first->mutex);
  auto* entry = first->find(bundle);
  if (entry == nullptr || entry->stopped || entry->interacted) return;
  entry->interacted = true;
  first->publish();
}

void toggle_pen(PenAndInk& pen_and_ink) {
  auto& pen = pen_and_ink.pen;
  if (!input_live()) {
    pen.set_pen(false);
    return;
  }
  const bool on = !pen.pen();
  pen.set_pen(on);
  pen.set_pending_stroke(false);
  BASE_INFO(kTarget, "Annotate pen", {"on", on});
  if (!on) lift_pen();
}

bool pen_off(PenAndInk& pen_and_ink) {
  auto& pen = pen_and_ink.pen;
  const bool was = pen.pen();
  pen.set_pen(false);
  pen.set_pending_stroke(false);
  if (was) lift_pen();
  return was;
}

bool input_live() {
  const auto state = input_state();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->capture && state->live;
}

void lift_pen() {
  InputEvent move;
  move.lift = true;
  move.at_ns = audio::instant::host_now_ns();
  forward_input_event(move);
}

void set_input_capture(InputState& input, const std::optional<std::filesystem::path>& bundle) {
  {
    std::lock_guard lock(input.mutex);
    input.capture = bundle;
    input.live = false;
    input.first_press.reset();
    input.sink.reset();
    input.last_place.reset();
  }
  if (const auto dropped = input_slot().dropped.exchange(0); dropped != 0)
    BASE_WARN(kTarget, "capture input queue was full; dropped input", {"dropped", dropped});
}

}  // namespace tavrin::capture_host
