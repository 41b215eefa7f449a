#pragma once
// The guide to the privacy permissions, the part that runs off the main thread: the reset of a
// privacy list's entry that no longer applies to the running app, and the clean-up of older
// identities started whenever a guide opens. Linux keeps no privacy entries, so a build there has
// no reset tool: a reset completes at once on the calling thread and the clean-up does nothing.
// Tests hand a `Resets` a scripted tool, which runs the tool's branch in full.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"

namespace tavrin::desktop::permission_guide {

// The permission lists: 0 microphone, 1 accessibility, 2 system audio recording, 3 screen
// recording.
using PermissionList = std::uint8_t;

// Where a finished reset reports its list: the window's channel and its waker.
struct Completion {
  base::Sender<PermissionList> sender;
  std::function<void()> wake;
};

// What a reset needs of the system.
struct ResetSystem {
  // The privacy reset tool ("tccutil"); none where the system keeps no privacy entries.
  std::optional<std::filesystem::path> tool;
  // The running app's bundle identifier into a buffer, its length (0 without one), as
  // `tavrin_running_app_bundle_id` answers.
  std::function<std::size_t(std::uint8_t*, std::size_t)> running_bundle_id;
  // A development run that renders previews ("--list-scenes", "--video", "--snap"): it resets
  // nothing.
  bool preview_run = false;
};

// The app's own identifier, used when the running copy has none.
inline constexpr std::string_view kAppBundleId = "tavrin";

class Resets {
 public:
  explicit Resets(ResetSystem system);
  Resets(const Resets&) = delete;
  Resets& operator=(const Resets&) = delete;

  // Starts the stale-entry reset of the list. Without a tool, for the microphone, or in a preview
  // run, the list goes on the completion channel at once, on the calling thread; otherwise a
  // "tavrin-tcc-reset" thread runs the tool for the list's service, then reports.
  void start_tcc_reset(PermissionList list, Completion done) const;
  // Runs the tool for one service and identifier and waits for it; the outcome is only logged.
  void tccutil_reset(std::string_view service, std::string_view bundle_id) const;
  // Starts the clean-up of older identities for the list's group (accessibility; system audio and
  // screen recording together), at most once per group.
  void start_legacy_tcc_cleanup(PermissionList list);
  // How many clean-up threads were started.
  int legacy_threads() const { return legacy_threads_.load(); }

 private:
  std::string bundle_id() const;

  ResetSystem system_;
  std::array<std::atomic<bool>, 2> legacy_started_{};
  std::atomic<int> legacy_threads_{0};
};

// The process's resets: Linux has no reset tool. Process-wide, as the clean-up's once-flags live
// for the whole process.
Resets& resets();

// Opening a guide from the app's code: starts the legacy clean-up for the list, then hands the
// list's guide number to `show_window`, which shows the guide (on the main thread only).
void open_guide(PermissionList list, const std::function<void(int)>& show_window);
// The guide number of a list: 2 microphone, 1 accessibility, 3 system audio, 4 screen recording.
int guide_number(PermissionList list);

// Called when a capture or a replay is refused for a missing permission (0 Screen Recording,
// 1 Microphone, 2 Accessibility): starts the clean-up for the list the code names (screen
// recording for 0, accessibility for 2).
void maybe_start_legacy_cleanup(std::uint8_t permission);

}  // namespace tavrin::desktop::permission_guide
