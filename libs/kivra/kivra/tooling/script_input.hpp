#pragma once
// The part of a script event that reaches one window's runtime at a point in its own points:
// pointer buttons and moves, keys, pastes, wheels, flings and gestures, file drags and resizes.
// The events that speak to the app rather than to a window (marks, focus, menus, shortcuts,
// pop-up and file dialog answers, reopens) are the run's to serve; this leaves them alone.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "kivra/edit/keys.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/tooling/ev.hpp"
#include "kivra/tooling/keycaps_layer.hpp"

namespace kivra::tooling::script_input {

// Kivra's key event for a script key held with `held`.
std::shared_ptr<const edit::keys::KeyEvent> key_event(const key_names::Key& key, const key_names::Modifiers& held,
                                                      bool pressed, bool repeat);

// The key event a "key" (or a key with a physical code) queues; none for every other event.
std::shared_ptr<const edit::keys::KeyEvent> pressed_key(const EvKind& kind);

// Why a scripted pop-up menu answer failed.
std::string popup_failure(runtime::RuntimeCore::PopupAnswer answer, const std::optional<std::string>& id);

// Whether a target-less event acts where the pointer is (wheels, flings, gestures) rather than
// at the last press.
bool acts_at_pointer(const EvKind& kind);

// Whether the event presses a button (the last press is where it happened).
bool presses(const EvKind& kind);

// What the keycaps layer shows of one event at (x, y): keys, chords (scripted, or a physical key
// pressed with a modifier) and primary presses, at the event's time. `key` is `pressed_key`'s.
void show_keycaps(const Ev& ev, float x, float y, KeycapsLayer& caps, const edit::keys::KeyEvent* key);

// Delivers the window-local part of `kind` at (x, y) window points. `resize_base` holds the base
// of "resize" events (the window's size when the last one with no change came). Answers false
// for an event that is not the window's.
bool deliver(runtime::RuntimeCore& rt, const EvKind& kind, float x, float y, std::array<float, 2>& resize_base);

}  // namespace kivra::tooling::script_input
