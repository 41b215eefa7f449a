#pragma once
// The capture capsule's motion trace: when TAVRIN_CAPSULE_TRACE names a file, the capsule's
// motion is written there from its first presented frame on, with three channels of its own (its
// content's blur and fade and its shell's width), so that motion checks can find pops and
// flicker in its transitions.

#include <filesystem>
#include <functional>
#include <optional>

namespace kivra::runtime {
class RuntimeCore;
}

namespace tavrin::kivra_ui::capture_capsule::trace {

struct Channels {
  float content_blur = 0;   // the largest blur × opacity of the regions
  float content_alpha = 0;  // the shell's opacity
  std::optional<float> shell_width;  // only while the shell shows
  friend bool operator==(const Channels&, const Channels&) = default;
};

// The channels of the runtime's current values; none without a node keyed "shell".
std::optional<Channels> channels_of(const kivra::runtime::RuntimeCore& core);

// The overlay's present hook. Its first call reads `path` (empty: TAVRIN_CAPSULE_TRACE) and,
// when it names a file that can be created, attaches a trace to the runtime's motion scene;
// every call then writes the channels. Every failure leaves the capsule untraced, silently.
std::function<void(kivra::runtime::RuntimeCore&)> present_hook(
    std::function<std::optional<std::filesystem::path>()> path = {});

}  // namespace tavrin::kivra_ui::capture_capsule::trace
