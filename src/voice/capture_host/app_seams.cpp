// The running app's hand-over of a written capture: its summary goes on the clipboard, a paste
// brings its contact sheet and summary into the frontmost application, and inspecting opens its
// contact sheet with the desktop's opener. Its retention passes move old captures to the Trash.
// While a capture takes input, the global event tap hands it the desktop's pointer and keys
// through the capture input queue.

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/handoff.hpp"
#include "capture_host/recovery.hpp"
#include "capture_host/replay/input_log.hpp"
#include "keyboard/keyboard.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/retention.hpp"
#include "marvex_capture/window_log.hpp"
#include "paste/clipboard.hpp"
#include "suppression/tap.hpp"

namespace tavrin::capture_host {
namespace {

base::Result<void> copy_bundle(const std::filesystem::path& bundle) {
  return marvex_capture::handoff::copy_bundle_to_clipboard(bundle.string());
}

base::Result<void> paste_latest(const std::filesystem::path& bundle) {
  PasteChord chord;
  return marvex_capture::handoff::paste_bundle_with(bundle.string(), chord);
}

base::Result<void> open_contact_sheet(const std::filesystem::path& bundle) {
  auto loaded = BASE_TRY(marvex_capture::bundle::load_bundle_in(std::nullopt, bundle));
  const auto sheet = marvex_capture::bundle::file_in(loaded.first, loaded.second.contact_sheet);
  if (!sheet) return std::unexpected(base::Report("the capture names no contact sheet"));
  return marvex_capture::handoff::open_path(*sheet);
}

// The event tap's records as capture input: the wheel's clicks scroll one line, and every
// event carries the pointer's place and modifiers.
InputEvent input_event_of(const suppression::tap::CaptureInput& in) {
  using Kind = suppression::tap::CaptureInput::Kind;
  InputEvent event;
  event.at_ns = in.at_ns;
  event.x = in.x;
  event.y = in.y;
  event.placed = in.placed;
  event.modifiers = in.flags;
  switch (in.kind) {
    case Kind::move:
    case Kind::modifiers: break;
    case Kind::key:
      event.kind = 4;
      event.key = in.key;
      break;
    case Kind::scroll:
      event.kind = 3;
      event.dx = in.dx;
      event.dy = in.dy;
      break;
    case Kind::button:
      event.kind = in.down ? 1 : 2;
      event.secondary = in.right;
      break;
  }
  return event;
}

// The event tap has one receiver for the desktop's pointer and keys; a running capture and the
// replay buffer's input log share it. The receiver is made anew whenever either changes, so an
// event reads no shared state on its way.
struct DesktopInputRoute {
  std::mutex mutex;
  bool capture = false;
  std::shared_ptr<replay::ReplayInputLog> replay;
};
DesktopInputRoute& desktop_route() {
  static DesktopInputRoute route;
  return route;
}

// Callers hold the route's mutex.
void apply_route(const DesktopInputRoute& route) {
  if (!route.capture && !route.replay) {
    suppression::tap::set_capture_input(nullptr);
    return;
  }
  suppression::tap::set_capture_input(
      [capture = route.capture, log = route.replay](const suppression::tap::CaptureInput& input) {
        if (capture) forward_input_event(input_event_of(input));
        if (!log || input.kind != suppression::tap::CaptureInput::Kind::button || !input.placed) return;
        if (input.down) {
          log->press(input.at_ns, input.x, input.y, input.right);
        } else {
          log->release(input.at_ns, input.x, input.y);
        }
      });
}

bool on_system_prompt(double x, double y) {
  for (const auto& w : marvex_capture::capture::platform::current()->raw_windows()) {
    if (w.alpha > 0.01 && marvex_capture::window_log::is_system_prompt(w) && w.x <= x && x <= w.x + w.width &&
        w.y <= y && y <= w.y + w.height)
      return true;
  }
  return false;
}

}  // namespace

std::function<void()> watch_desktop_input() {
  auto& route = desktop_route();
  {
    std::lock_guard lock(route.mutex);
    route.capture = true;
    apply_route(route);
  }
  return [&route] {
    std::lock_guard lock(route.mutex);
    route.capture = false;
    apply_route(route);
  };
}

replay::InputWatch replay::watch_desktop_input_for_replay() {
  ReplayInputLog::Tools tools;
  tools.lookup = [](double x, double y) { return marvex_capture::ax::hit_test(x, y); };
  tools.trusted = [] { return marvex_capture::capture::platform::current()->accessibility_trusted(); };
  tools.on_prompt = on_system_prompt;
  InputWatch watch;
  watch.log = ReplayInputLog::start(std::move(tools));
  auto& route = desktop_route();
  {
    std::lock_guard lock(route.mutex);
    route.replay = watch.log;
    apply_route(route);
  }
  watch.stop = [&route, log = std::weak_ptr(watch.log)] {
    std::lock_guard lock(route.mutex);
    if (route.replay != log.lock()) return;
    route.replay.reset();
    apply_route(route);
  };
  return watch;
}

bool PasteboardClipboard::set_text(std::string_view text) {
  auto pasteboard = pasteboard_();
  return pasteboard && paste::write_transcript(*pasteboard, text, false).has_value();
}

bool PasteboardClipboard::set_png(std::span<const unsigned char> png) {
  auto pasteboard = pasteboard_();
  if (!pasteboard) return false;
  paste::ClipboardFormat picture{"image/png", std::vector<std::uint8_t>(png.begin(), png.end())};
  return pasteboard->put(paste::ClipboardSnapshot{{paste::ClipboardItem{{std::move(picture)}}}}).has_value();
}

base::Result<void> PasteChord::paste() {
  return marvex_capture::capture::is_frontmost_terminal() ? keyboard::terminal_paste_keystroke()
                                                          : keyboard::paste_keystroke();
}

HostSeams app_host_seams() {
  // The capture library's copies go through the app's own clipboard, its one CLIPBOARD owner.
  marvex_capture::handoff::install_system_clipboard(std::make_shared<PasteboardClipboard>(&paste::general_pasteboard));
  HostSeams seams;
  seams.copy_to_clipboard = copy_bundle;
  seams.hand_off = [](const std::filesystem::path& bundle, CaptureAction action) {
    return action == CaptureAction::inspect ? open_contact_sheet(bundle) : paste_latest(bundle);
  };
  seams.watch_input = watch_desktop_input;
  seams.recover = [](const std::filesystem::path& folder) { (void)recover_interrupted(folder); };
  seams.retention_pass = [](const std::filesystem::path& folder, std::optional<std::uint32_t> media_days,
                            std::optional<std::uint32_t> bundle_days) {
    (void)marvex_capture::retention::run_pass(folder, {media_days, bundle_days}, false, std::chrono::milliseconds(0));
  };
  return seams;
}

}  // namespace tavrin::capture_host
