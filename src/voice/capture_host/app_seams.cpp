// The running app's hand-over of a written capture: its summary goes on the clipboard, a paste
// brings its contact sheet and summary into the frontmost application, and inspecting opens its
// contact sheet with the desktop's opener. Its retention passes move old captures to the Trash.
// While a capture takes input, a listener of its own watches the desktop's pointer and keys into
// the capture input queue.

#include <atomic>
#include <memory>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/handoff.hpp"
#include "keyboard/keyboard.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/retention.hpp"
#include "paste/clipboard.hpp"
#include "platform/x11_tap.hpp"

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

// XInput2's raw events as capture input: buttons 1 and 3 press, the wheel's buttons 4 to 7
// scroll one step, and every event carries the pointer's place and modifiers.
InputEvent input_event_of(const platform::x11::RawButton& raw) {
  using Kind = platform::x11::RawButton::Kind;
  InputEvent event;
  event.at_ns = audio::instant::host_now_ns();
  event.x = raw.x;
  event.y = raw.y;
  event.modifiers = raw.modifier_flags;
  if (raw.kind == Kind::motion) return event;
  if (raw.kind == Kind::key) {
    event.kind = 4;
    event.key = raw.virtual_key;
    return event;
  }
  if (raw.button >= 4 && raw.button <= 7) {
    event.kind = 3;
    event.dy = raw.button == 4 ? 1 : raw.button == 5 ? -1 : 0;
    event.dx = raw.button == 6 ? 1 : raw.button == 7 ? -1 : 0;
    return event;
  }
  event.kind = raw.down ? 1 : 2;
  event.secondary = raw.button == 3;
  return event;
}

bool forwarded(const platform::x11::RawButton& raw) {
  using Kind = platform::x11::RawButton::Kind;
  if (raw.kind == Kind::key) return raw.down && raw.virtual_key != 0xFFFF;
  if (raw.kind == Kind::motion) return true;
  if (raw.button >= 4 && raw.button <= 7) return raw.down;
  return raw.button == 1 || raw.button == 3;
}

std::function<void()> watch_desktop_input() {
  auto listener = platform::x11::ButtonListener::open(true);
  if (!listener) {
    BASE_WARN("tavrin::capture_host", "could not watch the pointer and keys for a capture",
              {"error", listener.error().message()});
    return nullptr;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn("capture-tap", [stop, listener = std::shared_ptr(std::move(*listener))] {
    const auto forward = [](const platform::x11::RawButton& raw) {
      if (forwarded(raw)) forward_input_event(input_event_of(raw));
    };
    while (!stop->load() && listener->poll(std::chrono::milliseconds(100), forward)) {
    }
  });
  if (!thread) {
    BASE_WARN("tavrin::capture_host", "could not watch the pointer and keys for a capture",
              {"error", thread.error().message()});
    return nullptr;
  }
  return [stop, thread = std::make_shared<std::jthread>(std::move(*thread))] {
    stop->store(true);
    if (thread->joinable()) thread->join();
  };
}

}  // namespace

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
  seams.retention_pass = [](const std::filesystem::path& folder, std::optional<std::uint32_t> media_days,
                            std::optional<std::uint32_t> bundle_days) {
    (void)marvex_capture::retention::run_pass(folder, {media_days, bundle_days}, false, std::chrono::milliseconds(0));
  };
  return seams;
}

}  // namespace tavrin::capture_host
