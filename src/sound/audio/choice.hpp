#pragma once
// Every microphone the app records from is picked here: the required, saved or call's device,
// else the system default, keeping away from the app's own virtual microphone, the built-in
// microphone while the lid is closed and, when the setting asks, Bluetooth microphones.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/device/device.hpp"
#include "audio/device_kind.hpp"
#include "audio/microphone.hpp"
#include "base/report.hpp"

namespace tavrin::audio {

struct MicrophoneRequest {
  std::optional<std::string> required;
  std::optional<std::string> saved;
  std::optional<std::string> current;
  std::optional<std::string> call_input;
  bool retry_saved = false;
  bool for_dictation = false;
};

struct MicrophoneChoice {
  enum class Kind : unsigned char { named, default_, other };
  Kind kind = Kind::default_;
  std::size_t index = 0;  // for named and other
  ChoiceReason reason = 0;

  bool operator==(const MicrophoneChoice&) const = default;
};

struct Opened {
  MicrophoneStreamPtr stream;
};
struct Keep {
  ChoiceReason reason = 0;
};
struct OpenFailed {
  base::Report error;
};
using OpenOutcome = std::variant<Opened, Keep, OpenFailed>;

struct MicrophoneList {
  std::vector<std::string> names;
  std::optional<std::string> would_use;
  std::optional<std::string> lid_closed_builtin;
  std::optional<std::string> bluetooth_passed_over;
  // The output whose sound is the system input: the default source is its monitor, so no
  // microphone is heard (the Linux reading of "no microphone is connected").
  std::optional<std::string> no_microphone_source;
  std::optional<std::string> note;  // always empty when listed
  bool default_is_own_virtual = false;
  bool lid_closed_builtin_is_default = false;
};

// The devices of one call, as the rules read them.
struct Enumeration {
  std::vector<device::DevicePtr> devices;
  std::vector<std::string> names;
  std::vector<InputKind> kinds;
  std::optional<device::DevicePtr> default_device;
  std::optional<std::string> default_name;
  bool lid_closed = false;
  bool avoid_bluetooth = false;
};

bool is_own_virtual_microphone(std::string_view name);

std::variant<MicrophoneChoice, std::string> resolve_default_microphone(
    const std::optional<std::string>& required, const std::vector<std::string>& names,
    const std::optional<std::string>& default_name, const std::vector<InputKind>& kinds, bool lid_closed,
    bool avoid_bluetooth, const std::optional<std::string>& saved);

std::optional<std::size_t> find_call_input(std::string_view call_input, const std::vector<device::DevicePtr>& devices,
                                           const std::vector<std::string>& names);

OpenOutcome open_choice(const Enumeration& enumeration, const MicrophoneRequest& request, const MicrophoneChoice& choice);

// Opens on the sound server, or the audio fixture when one is configured.
OpenOutcome open_microphone(const MicrophoneRequest& request);
// The same on another device host, with the fixture given by the caller.
OpenOutcome open_microphone(device::Host& host, const MicrophoneRequest& request,
                            const std::optional<std::filesystem::path>& fixture);

base::Result<MicrophoneList> list_microphones();
base::Result<MicrophoneList> list_microphones(device::Host& host);

}  // namespace tavrin::audio
