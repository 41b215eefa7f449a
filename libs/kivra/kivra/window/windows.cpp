#include "kivra/window/windows.hpp"

#include <cmath>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/input/time.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/window/sdl_window.hpp"

namespace kivra::window {

bool WindowEvent::is_input() const {
  switch (kind) {
    case Kind::keyboard_input:
    case Kind::modifiers_changed:
    case Kind::input_method:
    case Kind::cursor_moved:
    case Kind::cursor_left:
    case Kind::mouse_button:
    case Kind::mouse_wheel:
    case Kind::pinch_gesture:
    case Kind::double_tap_gesture:
    case Kind::rotation_gesture:
    case Kind::touch:
      return true;
    default:
      return false;
  }
}

std::optional<Instant> earliest(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return *b < *a ? b : a;
}

Windows::Windows(BuildStep build, windows::RunOptions config, WakeProxy proxy)
    : build_(std::move(build)),
      config_(std::move(config)),
      proxy_(std::move(proxy)),
      cell_(std::make_shared<HostsCell>()) {}

Windows::~Windows() = default;

void Windows::new_events(ActiveLoop& loop, StartCause cause) {
  for (auto& host : hosts_) {
    if (host) host->begin_iteration(cause);
  }
  // Before the first resumed callback there are no hosts yet, and an app without windows yet
  // must not end.
  if (!build_) retire(loop);
}

void Windows::resumed(ActiveLoop& loop) {
  if (!build_) return;
  BuildStep build = std::move(*build_);
  build_.reset();
  platform::end_launch_urls();

  const auto monitors = loop.monitors();
  const auto primary = loop.primary_monitor();
  std::vector<DisplayRecord> displays;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    displays.push_back(DisplayRecord{m.name, m.id, m.x, m.y, m.width, m.height, m.scale, primary == i});
  }
  auto specs = windows::flatten_specs(build(displays));
  { BuildStep gone = std::move(build); }
  if (auto problem = windows::check_window_keys(specs)) base::fatal("window keys: " + *problem);

  std::optional<std::string> initial = config_.window;
  if (!initial && !specs.empty()) initial = specs.front()->key();

  std::vector<std::unique_ptr<AnyHost>> late;
  std::vector<std::unique_ptr<AnyHost>> built;
  for (std::size_t slot = 0; slot < specs.size(); ++slot) {
    windows::HostContext context{config_, proxy_, slot, cell_, specs[slot]->key() == initial, &late};
    if (context.initial == false && specs[slot]->secondary()) {
      context.config.scene.reset();
      context.config.size.reset();
    }
    built.push_back(specs[slot]->build(std::move(context)));
  }
  for (auto& host : built) {
    if (host) host->open(loop);
  }
  hosts_ = std::move(built);
  for (auto& host : late) {
    const std::size_t slot = hosts_.size();
    WakeProxy wake_proxy = proxy_;
    WakeProxy redraw_proxy = proxy_;
    host->bind_wake([wake_proxy, slot] { wake_proxy.send(WakeEvent{WakeEvent::Kind::overlay, slot, 0}); },
                    [redraw_proxy, slot] { redraw_proxy.send(WakeEvent{WakeEvent::Kind::overlay, slot, 1}); },
                    cell_);
    host->open(loop);
    hosts_.push_back(std::move(host));
  }
  retire(loop);
}

void Windows::user_event(ActiveLoop& loop, const WakeEvent& event) {
  if (event.kind == WakeEvent::Kind::reopen) {
    reopen(loop);
    return;
  }
  // The turn it woke runs the queued work (the loop's own step).
  if (event.kind == WakeEvent::Kind::main_queue) return;
  // The desktop's appearance is watched once for the process: every window and overlay hears it.
  if (event.kind == WakeEvent::Kind::appearance) {
    for (auto& host : hosts_) {
      if (host) host->deliver(event);
    }
    retire(loop);
    return;
  }
  if (event.slot < hosts_.size() && hosts_[event.slot]) hosts_[event.slot]->deliver(event);
  retire(loop);
}

void Windows::reopen(ActiveLoop& loop) {
  bool some_shown = false;
  for (auto& host : hosts_) {
    if (!host) continue;
    const auto state = host->reopen_state();
    some_shown = some_shown || (state.open && state.on_screen);
  }
  bool handled = false;
  for (auto& host : hosts_) {
    if (host && host->offer_reopen(loop, some_shown)) handled = true;
  }
  if (handled || loop.exiting() || platform::activation_policy() != platform::ActivationPolicy::regular) {
    retire(loop);
    return;
  }
  for (auto& host : hosts_) {
    if (host) host->restore(loop);
  }
  if (!loop.exiting()) {
    std::vector<std::optional<ReopenState>> states;
    for (auto& host : hosts_) states.push_back(host ? std::optional(host->reopen_state()) : std::nullopt);
    std::optional<std::size_t> chosen;
    bool any_on_screen = false;
    for (const auto& s : states) any_on_screen = any_on_screen || (s && s->open && s->on_screen);
    if (!any_on_screen) {
      for (std::size_t i = 0; i < states.size() && !chosen; ++i) {
        if (states[i] && states[i]->open && states[i]->minimized) chosen = i;
      }
      if (!chosen) {
        std::optional<std::uint64_t> best;
        for (std::size_t i = 0; i < states.size(); ++i) {
          const auto& s = states[i];
          if (!s || !s->open || !s->focus_stamp) continue;
          // On equal stamps the later slot wins.
          if (!best || *s->focus_stamp >= *best) {
            best = s->focus_stamp;
            chosen = i;
          }
        }
      }
      for (std::size_t i = 0; i < states.size() && !chosen; ++i) {
        if (states[i] && states[i]->open && states[i]->keeps_app_alive) chosen = i;
      }
    }
    if (chosen) hosts_[*chosen]->bring_to_front();
  }
  retire(loop);
}

void Windows::window_event(ActiveLoop& loop, WindowId id, const WindowEvent& event, std::optional<Instant> native_time) {
  AnyHost* owner = nullptr;
  for (auto& host : hosts_) {
    if (host && host->owns_window(id)) {
      owner = host.get();
      break;
    }
  }
  if (!owner) {
    retire(loop);
    return;
  }
  // A focus-in that arrives after its window was hidden (the server sends it late on a busy
  // machine) is no activation: taken as one, it would show the window the user just hid.
  if (event.kind == WindowEvent::Kind::unfocused ||
      (event.kind == WindowEvent::Kind::focused && window_shown(id))) {
    platform::note_window_focus(id, event.kind == WindowEvent::Kind::focused);
  }
  std::optional<std::optional<input::time::Instant>> previous;
  if (event.is_input()) {
    const auto now = Clock::now();
    input::time::note_input_arrival(now);
    previous = input::time::scope(native_time.value_or(now));
  }
  owner->window_event(loop, id, event);
  if (previous) input::time::scope(*previous);
  retire(loop);
}

ControlFlow Windows::about_to_wait(ActiveLoop& loop) {
  bool busy = false;
  for (auto& host : hosts_) {
    if (host && host->step(loop)) busy = true;
  }
  std::optional<Instant> deadline;
  for (auto& host : hosts_) {
    if (host) deadline = earliest(deadline, host->wake_deadline());
  }
  if (busy) return ControlFlow{ControlFlow::Kind::poll, {}};
  if (deadline) return ControlFlow{ControlFlow::Kind::wait_until, *deadline};
  return ControlFlow{ControlFlow::Kind::wait, {}};
}

void Windows::exiting(ActiveLoop& loop) {
  (void)loop;
  if (!exit_under_way_) {
    for (auto& host : hosts_) {
      if (host) host->close();
    }
  }
  for (auto& host : hosts_) {
    if (host) host->release();
  }
  hosts_.clear();
  clipboard::native::stop_worker();
}

void Windows::retire(ActiveLoop& loop) {
  for (auto& host : hosts_) {
    if (host && host->is_closed()) {
      host->release();
      host.reset();  // the slot stays, so slot numbers do not move
    }
  }
  if (loop.exiting()) {
    for (auto& host : hosts_) {
      if (host) host->release();
    }
  }
  for (auto& host : hosts_) {
    if (host && host->keeps_app_alive()) return;
  }
  std::string why = "no window keeps the app running";
  if (!loop.exiting()) {
    // Closed windows have left their slots empty above.
    std::size_t closed = 0, others = 0;
    for (auto& host : hosts_) (host ? others : closed) += 1;
    why += " (" + std::to_string(closed) + " closed windows, " + std::to_string(others) + " other hosts)";
    BASE_INFO("kivra::window", "the event loop ends", {"reason", why});
    for (auto& host : hosts_) {
      if (host) host->close();
    }
    exit_under_way_ = true;
  }
  loop.exit(why);
}

}  // namespace kivra::window
