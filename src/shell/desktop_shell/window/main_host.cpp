// The main window's shell-side host: the shell's requests (the settings reload, the updater,
// shortcut recording, the runtime and listener requests), and the event filter that hands the
// shortcut monitor real presses while the settings record one.
#include "base/log.hpp"
#include "desktop_shell/window/host_steps.hpp"
#include "desktop_shell/window/shortcut_monitor.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "kivra/window/event_loop.hpp"
#include "labs/labs.hpp"
#include "screenshots/system_shortcut.hpp"
#include "suppression/tap.hpp"
#include "updater/updater.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {

namespace host = kivra_ui::host;
using host_steps::kTarget;
using host_steps::runtime_not_running;
using host_steps::translated;
using host_steps::wake;

}  // namespace

ShellMainHost::ShellMainHost(host::WakeCallback wake, std::optional<ShellHandle> shell)
    : wake_(std::move(wake)), shell_(std::move(shell)) {}

ShellMainHost::~ShellMainHost() { stop_recording(); }

void ShellMainHost::stop_recording() {
  if (!recorder_) return;
  kivra::window::event_loop::set_event_filter(nullptr);
  suppression::RECORDING_SHORTCUT.store(false);
  recorder_.reset();
}

bool ShellMainHost::filter(const kivra::window::WindowEvent& event) {
  using K = kivra::window::WindowEvent::Kind;
  if (!recorder_) return false;
  MonitorInput input;
  if (event.kind == K::keyboard_input) {
    input.kind = MonitorInput::Kind::key;
    input.usage = event.physical;
    input.pressed = event.pressed;
    input.repeat = event.repeat;
    if (event.base.kind == kivra::window::keys::LogicalKey::Kind::character) input.text = event.base.value;
  } else if (event.kind == K::mouse_button) {
    // Kivra's 1 primary, 2 middle, 3 secondary, then the side buttons; the stored numbers are
    // 0 left, 1 right, 2 middle, 3 and 4.
    input.kind = MonitorInput::Kind::button;
    input.pressed = event.pressed;
    input.button = event.button == 1 ? 0 : event.button == 2 ? 2 : event.button == 3 ? 1 : static_cast<std::uint8_t>(event.button - 1);
  } else {
    return false;
  }
  const bool swallowed = recorder_->take(input);
  wake(wake_);
  return swallowed;
}

std::optional<base::Report> ShellMainHost::handle(const host::ShellRequest& request) {
  using Kind = host::ShellRequest::Kind;
  switch (request.kind) {
    case Kind::updater:
      if (auto done = updater::perform(static_cast<updater::UpdaterAction>(request.slot)); !done) return done.error();
      return std::nullopt;
    case Kind::start_recording_shortcut: {
      // The global tap acts on no press while the flag is set, so the recorder sees the current
      // shortcut too and no dictation starts.
      suppression::RECORDING_SHORTCUT.store(true);
      recorder_ = std::make_shared<ShortcutMonitor>(labs::sided_modifier_chords_enabled(), labs::mouse_shortcuts_enabled());
      kivra::window::event_loop::set_event_filter(
          [this](kivra::window::WindowId, const kivra::window::WindowEvent& event) { return filter(event); });
      return std::nullopt;
    }
    case Kind::stop_recording_shortcut: stop_recording(); return std::nullopt;
    case Kind::withdraw_host_prompt:
      // The window asks this only while a prompt of the host's shows; this host shows none.
      BASE_DEBUG(kTarget, "no host prompt to withdraw", {"reason", "the desktop host shows no prompts of its own"});
      return std::nullopt;
    case Kind::open_shortcut_settings: {
      namespace shortcut = screenshots::system_shortcut;
      if (shortcut::open_desktop_settings(shortcut::DesktopSettingsPage::shortcuts)) return std::nullopt;
      return base::Report(translated("Couldn't open your desktop's shortcut settings"));
    }
    default: break;
  }
  if (!shell_) return base::Report(runtime_not_running());
  RuntimeRequest runtime;
  switch (request.kind) {
    case Kind::settings_changed: runtime = RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, std::nullopt}; break;
    case Kind::change_transcription_language: runtime = RuntimeRequest{RuntimeRequest::SELECT_LANGUAGE, request.text}; break;
    // The sign-in prepares the language's model, which starts the browser sign-in when needed.
    case Kind::start_browser_sign_in: runtime = RuntimeRequest{RuntimeRequest::PREPARE_MODEL, request.text}; break;
    default: {
      if (!shell_->listener) return base::Report(runtime_not_running());
      auto [reply, ignored] = base::oneshot<recognition::ListenerAnswer>();
      recognition::request::Dictation dictation{request.kind == Kind::start_listening ? recognition::request::DictationAction::start
                                                                                      : recognition::request::DictationAction::stop,
                                                std::nullopt, std::move(reply)};
      if (auto sent = shell_->listener->try_send(std::move(dictation)); !sent) {
        return base::Report("the dictation listener did not take the request");
      }
      return std::nullopt;
    }
  }
  if (auto sent = shell_->send_runtime(std::move(runtime)); !sent) return sent.error();
  return std::nullopt;
}

host::CaptureEvent ShellMainHost::take_recorder_event() {
  if (!recorder_) return {};
  auto event = recorder_->next();
  if (event.kind == host::CaptureEvent::Kind::cancelled) stop_recording();
  return event;
}

}  // namespace tavrin::desktop_shell::window
