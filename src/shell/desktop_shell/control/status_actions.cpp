// The status item's actions as the control table runs them on the main thread, and the key
// equivalents that the menus show for the stored shortcuts.
#include <algorithm>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop_shell/control/command_steps.hpp"
#include "desktop_shell/control/control.hpp"

namespace tavrin::desktop_shell::inline control {

namespace {

namespace ctl = ::tavrin::control;
using command_steps::labs_on;
using command_steps::send_runtime;

}  // namespace

void run_status_action(CommandContext& context, const status_item::StatusAction& action) {
  constexpr const char* SHELL = "tavrin::macos_kivra";
  const auto code = static_cast<std::uint8_t>(action.code);
  const auto& tag = action.tag;
  auto recorder = [&](meeting::MeetingCommand command, const char* warning) {
    auto sent = context.meetings ? context.meetings(std::move(command))
                                 : base::Result<void>(std::unexpected(base::Report("there is no meeting recorder")));
    if (!sent)
      BASE_WARN(SHELL, warning, {"error", "could not reach the meeting recorder: " + sent.error().alternate()});
  };
  auto copy = [&](const base::Result<std::string>& text, const char* warning) {
    auto pasteboard = context.clipboard ? context.clipboard() : nullptr;
    base::Result<void> written =
        text ? (pasteboard ? paste::write_transcript(*pasteboard, *text, false)
                           : base::Result<void>(std::unexpected(base::Report("there is no clipboard"))))
             : base::Result<void>(std::unexpected(text.error()));
    if (!written) BASE_WARN(SHELL, warning, {"error", written.error().alternate()});
  };
  switch (code) {
    case 0:
      if (context.window) context.window->show_pane(std::nullopt);
      break;
    case 1: {
      // The listener's control side has no paste; the controller pastes the last dictation.
      if (context.controller) {
        auto [answer, dropped] = base::oneshot<recognition::ListenerAnswer>();
        (void)context.controller->try_send(
            recognition::ListenerRequest(recognition::request::PasteLast{std::move(answer)}));
      }
      break;
    }
    case 2: {
      if (!labs_on(context, labs::LabsFeature::recent_dictations)) break;
      std::optional<std::string> text;
      if (context.history && tag && *tag >= 0) text = context.history->final_text(static_cast<std::uint64_t>(*tag));
      copy(text ? base::Result<std::string>(*text)
                : base::Result<std::string>(std::unexpected(base::Report("that dictation is no longer in History"))),
           "could not copy a recent dictation");
      break;
    }
    case 3:
      recorder(meeting::command::Start{}, "could not start meeting from status item");
      break;
    case 4:
      recorder(meeting::command::StartInPerson{},
               "could not start an in-person recording from status item");
      break;
    case 5:
      recorder(meeting::command::Stop{}, "could not stop meeting from status item");
      break;
    case 6:
      copy(context.last_meeting_markdown
               ? context.last_meeting_markdown()
               : base::Result<std::string>(std::unexpected(base::Report("there is no meeting transcript yet"))),
           "could not copy last meeting transcript");
      break;
    case 7: {
      const auto* recording = std::get_if<meeting_phase::Recording>(&context.meeting);
      if (!recording) break;
      const auto index = static_cast<std::size_t>(tag.value_or(0) < 0 ? 0 : tag.value_or(0));
      copy(context.chapter_text ? context.chapter_text(*recording, index)
                                : base::Result<std::string>(std::unexpected(
                                      base::Report("the meeting has no chapter " + std::to_string(index)))),
           "could not copy a meeting section");
      break;
    }
    case 8:
      if (context.window) context.window->show_pane(ctl::WindowPane::meetings);
      break;
    case 9: {
      auto running = context.updater ? context.updater() : nullptr;
      if (!running) break;
      const auto state = running->state();
      base::Result<void> stepped;
      if (std::holds_alternative<updater::state::ManualDownload>(state)) {
        stepped = running->perform(updater::UpdaterAction::OpenDownload);
      } else if (std::holds_alternative<updater::state::ReadyToRestart>(state)) {
        stepped = running->perform(updater::UpdaterAction::Install);
      } else if (std::holds_alternative<updater::state::Offer>(state)) {
        stepped = running->perform(updater::UpdaterAction::AcceptOffer);
      } else {
        if (context.window) {
          context.window->mark_update_check_requested();
          context.window->show_pane(std::nullopt);
        }
        stepped = running->perform(updater::UpdaterAction::CheckNow);
      }
      if (!stepped) BASE_WARN(SHELL, "the update menu item failed", {"error", stepped.error().alternate()});
      break;
    }
    case 10:
      send_runtime(context, RuntimeCall{RUNTIME_STOP, std::nullopt});
      if (context.window) context.window->quit();
      break;
    default:
      break;
  }
}

KeyEquivalent key_equivalent(std::string_view key_name, bool shift, bool control, bool option, bool command,
                             bool function) {
  KeyEquivalent equivalent;
  equivalent.mask = (shift ? 0x20000u : 0u) | (control ? 0x40000u : 0u) | (option ? 0x80000u : 0u) |
                    (command ? 0x100000u : 0u) | (function ? 0x800000u : 0u);
  if (key_name == "Space") {
    equivalent.key = " ";
  } else if (key_name.size() >= 2 && key_name.size() <= 3 && key_name[0] == 'F' &&
             std::all_of(key_name.begin() + 1, key_name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int number = std::stoi(std::string(key_name.substr(1)));
    if (number >= 1 && number <= 20) {
      std::string key;
      base::unicode::append_utf8(key, static_cast<char32_t>(0xF703 + number));
      equivalent.key = std::move(key);
    }
  } else if (base::unicode::char_count(key_name) == 1) {
    equivalent.key = base::unicode::to_lower(key_name);
  }
  return equivalent;
}

KeyEquivalent key_equivalent(const app_settings::hotkeys::Hotkey& shortcut) {
  const auto& held = shortcut.modifiers;
  return key_equivalent(shortcut.key ? std::string_view(shortcut.key->label) : std::string_view(),
                        held.shift.has_value(), held.control.has_value(), held.option.has_value(),
                        held.command.has_value(), held.function);
}

}  // namespace tavrin::desktop_shell::control
