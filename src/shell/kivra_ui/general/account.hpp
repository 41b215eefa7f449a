#pragma once
// The general pane's first group, `general-basics`: the cloud account row (sign in, cancel,
// manage, sign out). It reads the window state; its buttons act on the account module or send
// the window's sign-in request.

#include <optional>
#include <string>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

// How the signed-in account is named: its e-mail, else its name.
std::string account_label(const AccountView& account);
// The microphone row's value and its explanation: which microphone Tavrin really hears and why,
// and whether that is an error (nothing but an output's sound to hear).
struct MicrophoneLine {
  std::string value;
  std::optional<std::string> explanation;
  bool error = false;
};
MicrophoneLine microphone_line(const MicrophoneStatus& status, const std::optional<std::string>& saved);

// The microphone picker's choices: a listed device by its name, or "System default", which
// clears the setting so that the system's default input is heard. Each closes the picker and
// saves at once.
void choose_microphone(DesktopWindowState& state, std::string name);
void choose_system_microphone(DesktopWindowState& state);

// The account row's buttons: "Sign in" asks the app to start the browser sign-in with the
// settings' language, "Cancel" ends a sign-in under way (nothing without one), "Sign out" signs out
// and deletes the saved sign-in. The avoid-Bluetooth switch flips its saved value.
void sign_in_press(DesktopWindowState& state, kivra::el::tx::Tx& tx);
void cancel_sign_in_press(DesktopWindowState& state, kivra::el::tx::Tx& tx);
void sign_out_press(DesktopWindowState& state, kivra::el::tx::Tx& tx);
void avoid_bluetooth_press(DesktopWindowState& state, kivra::el::tx::Tx& tx);

// The group, or none when the pane's search leaves no row of it.
std::optional<kivra::el::El> account_and_microphone(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general
