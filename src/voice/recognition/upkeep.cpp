#include "recognition/upkeep.hpp"

#include "recognition/capture/capture_shortcuts.hpp"

namespace tavrin::recognition {

namespace hk = suppression::hotkey;

bool tick_capture_host(capture::CaptureShortcuts& shortcuts, dictation::audio::AudioOwner* owner, std::uint64_t now_ns) {
  shortcuts.upkeep(now_ns, owner);
  return shortcuts.waiting();
}

bool reset_shortcut_detectors(hk::ShortcutDetector& first, hk::ShortcutDetector* second) {
  const auto settled = [](const hk::ShortcutDetector& d) {
    using S = hk::DetectorState;
    return d.state == S::Held || d.state == S::HeldAfterQuickRepress || d.state == S::Latched ||
           d.state == S::BlockedUntilNeutral;
  };
  bool all = settled(first);
  hk::reset_key_tracker(first);
  if (second != nullptr) {
    all = settled(*second) && all;
    hk::reset_key_tracker(*second);
  }
  return all;
}

}  // namespace tavrin::recognition
