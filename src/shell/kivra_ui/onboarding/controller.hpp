#pragma once
// The onboarding controller of the main window: keeps the window's onboarding record in step
// with the permissions, the account and the practice dictation, carries out the step machine's
// actions, records step changes while the window is the running app's, and picks the first-run
// page. Main thread only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/onboarding/steps.hpp"
#include "kivra_ui/state/first_run.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::onboarding {

// How long setup stays on the all-set permissions page before it moves on.
inline constexpr double kAdvanceDelay = 0.7;

// A practice meter's tick over the microphone's last level sample, `age_ms` old (none when no
// sample was taken): a sample at most 250 ms old shows three times its level, clamped to 1,
// unless the meter falling by 0.12 a tick is still higher; an older one empties the meter.
first_run::PracticeMeter practice_meter_step(first_run::PracticeMeter meter, std::optional<std::uint64_t> age_ms,
                                             float sample);

// The sentence page's meter while the practice listens, from the audio input's last level; an
// empty meter otherwise. Whether it changed.
bool practice_meter(DesktopWindowState& state);

// The window is the running app's, attached to its host: only then are files written.
bool live(const DesktopWindowState& state);

// Carries out one action of the step machine.
void dispatch(DesktopWindowState& state, desktop::onboarding::Action action, double clock);

// Moves the record by one event, carries out its action and records a changed step.
void send(DesktopWindowState& state, desktop::onboarding::OnboardingEvent event, double clock);

// The frame step: whether what onboarding shows changed.
bool refresh(DesktopWindowState& state, double clock);

// Reopens onboarding on request: the onboarding files of a live window first (their failure is
// logged and nothing changes), then a fresh record and the first-run page. When it cannot, the
// text is "Tavrin could not open onboarding".
std::expected<void, std::string> open(DesktopWindowState& state, double clock);

// The running app's window as it opens: the onboarding record from the onboarding files, the
// account and this machine's permissions (none when no onboarding is due), then `start`.
void launch(DesktopWindowState& state);

// Opens the first-run page when the window is built with onboarding due.
void start(DesktopWindowState& state, double clock);

// The sentence page's Continue.
void advance(DesktopWindowState& state, double clock);

// Picks the first-run page for the record.
void sync_page(DesktopWindowState& state, double clock);

// Previews: opens the first-run page and moves on until `page`.
void open_at_page(DesktopWindowState& state, first_run::Page page, double clock);

// Previews: a whole practice dictation that typed `text`.
void simulate_practice(DesktopWindowState& state, const std::string& text, double clock);

}  // namespace tavrin::kivra_ui::onboarding
