#pragma once
// The capture capsule's overlays from desktop start-up on: the capsule "Tavrin capture" with its
// runtime state and meter thread, the capture picker "Tavrin capture picker" and the ink overlay
// "Tavrin ink", the feed thread "capture-capsule" that follows the capture host, and the way the
// capsule's actions reach the running app.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/report.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "capture_host/report.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/overlay_host/config.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"
#include "kivra_ui/capture_capsule/picker.hpp"

namespace kivra::app {
class App;
}
namespace kivra::el {
class El;
}

namespace tavrin::kivra_ui::capture_capsule {

using CapsuleHandle = kivra::overlay::OverlayHandle<CapsuleScene>;


// What start-up keeps for the life of the process.
struct CaptureCapsule {
  CapsuleHandle capsule;
  picker::Picker picker;
  kivra::overlay::OverlayHandleBase ink;
  bool show_overlays = false;
  // The meter thread; dropping the last copy stops it and waits for it (none: it never started).
  std::shared_ptr<std::jthread> meter;
};

// The shell's side, passed in by start-up (the shell sits above this module).
struct StartHooks {
  // The process-wide copy of `capture.show_overlays_in_recordings`.
  std::function<bool()> show_overlays;
  // Makes the ink overlay; none: a handle without a host.
  std::function<kivra::overlay::OverlayHandleBase(kivra::app::App& app, bool show_overlays)> make_ink;
  // Registers the capsule's handle with the capture host's sinks and with the shell's registry.
  std::function<void(const CapsuleHandle& capsule)> register_sink;
  std::function<void(const CapsuleHandle& capsule)> register_overlay;
  // The permission watch's first answer for Screen Recording; empty: the capture library's.
  std::function<bool()> screen_capture_usable;
  // Starts a named thread; empty: `base::try_spawn`.
  std::function<base::Result<std::jthread>(std::string name, std::function<void(std::stop_token)> body)> spawn;
  // The pen, ink and capsule the capsule shares with the listener's capture host; none: one of
  // the capsule's own.
  std::shared_ptr<capture_host::PenAndInk> pen_and_ink;
  // Where the shell's picture of the desktop under it comes from; none: the X11 screen.
  std::shared_ptr<kivra::overlay::BackdropSource> backdrop_source;
};

// "Tavrin capture": 640 × 424, centred 14 points below the top of display choice 6, left out of
// screen captures unless `show_overlays`, drawing with the capsule's text system.
kivra::overlay::OverlayConfig<CapsuleScene> overlay_config(bool show_overlays);

// The capsule overlay over a fresh scene, with its meter thread, which goes to `meter_thread`
// when given (otherwise it stops with the thread object at once); the picker's selection goes to
// its action sink.
CapsuleHandle open_overlay(kivra::app::App& app, const picker::Picker& picker, bool show_overlays,
                            const StartHooks& hooks, std::shared_ptr<std::jthread>* meter_thread = nullptr);

namespace feed {

// Builds the three overlays, registers the capsule and starts "capture-capsule". Main thread,
// once.
CaptureCapsule start(kivra::app::App& app, StartHooks hooks = {});

// How the capsule's commands reach the running app: the capture command with the host's request,
// or the capture-mode command (1 finish, 2 discard). Set once the listener is there.
struct ShellLink {
  std::function<base::Result<void>(const capture_host::CaptureRequest& request)> capture;
  // Schedules a relaunch after this process and, when it was scheduled, asks the app to quit;
  // whether it was scheduled.
  std::function<bool()> relaunch;
};
void register_shell(std::optional<ShellLink> link);

// The pointer's place for a confirm without a picked target; empty: the X pointer.
void set_pointer_source(std::function<std::pair<double, double>()> pointer);

// Carries out one action on the main thread; the pen button switches `pen_and_ink`'s pen.
void dispatch(const CapsuleAction& action, capture_host::PenAndInk& pen_and_ink);
// The picker gate, then `dispatch`.
std::function<void(const CapsuleAction&)> action_sink(picker::Picker picker,
                                                      std::shared_ptr<capture_host::PenAndInk> pen_and_ink);

// Queues an update on the capsule and wakes it.
void post(CapsuleHandle& capsule, CapsuleUpdate update);

}  // namespace feed

// Makes the capsule the route of the capture keys (the handler of `pen_and_ink`'s pen) while a
// target is chosen: the listener's Escape becomes the cancel-choice update and its capture
// shortcut the confirm-choice one. The route lasts as long as the returned value.
std::shared_ptr<void> register_choosing_route(std::shared_ptr<capture_host::PenAndInk> pen_and_ink,
                                              std::function<void(CapsuleUpdate)> post);

}  // namespace tavrin::kivra_ui::capture_capsule
