#pragma once
// The microphone picker's list: the input devices listed on a thread of their own while the
// window keeps drawing, and the options built from the last listing (the system default, each
// device, and a configured microphone that is not connected).

#include <optional>
#include <string>
#include <vector>

#include "audio/choice.hpp"
#include "base/report.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

struct MicrophoneOption {
  std::string label;
  std::optional<std::string> detail;
  bool default_icon = false;  // the default-device icon, else the device icon
  bool selected = false;
  friend bool operator==(const MicrophoneOption&, const MicrophoneOption&) = default;
};

// One listing as the window keeps it: the error's text, or what the audio input listed.
MicrophoneListing microphone_listing(const base::Result<audio::MicrophoneList>& listed);
// Starts listing on "tavrin-microphones" unless a listing runs or the desktop link is pending.
void start_microphone_listing(DesktopWindowState& state);
// Takes the listing's result once it arrived, into the picker's list and the microphone status
// that General's explanation reads; whether either changed.
bool poll_microphone_listing(DesktopWindowState& state);
// What a listing says of the microphone Tavrin hears, as General explains it: a failure alone,
// or the devices, the default the rules pick, the lid, the Bluetooth default passed over, the
// output heard when the default source is its monitor, and a virtual default.
MicrophoneStatus microphone_status(const MicrophoneListing& listing);
std::vector<MicrophoneOption> microphone_options(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general
