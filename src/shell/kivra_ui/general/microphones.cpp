#include "kivra_ui/general/microphones.hpp"

#include <algorithm>

#include "audio/choice.hpp"
#include "audio/input_level.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::general {

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_ui::general::microphones";

std::string microphone_text(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

// Why the menu holds no microphones, as the user can act on it; the technical reason goes to the
// log.
std::string listing_failure(const base::Report& error) {
  BASE_WARN(kTarget, "could not list the microphones", {"error", error.alternate()});
  return microphone_text(
      "Tavrin couldn't get the list of microphones from the sound system. Check that PipeWire or PulseAudio is "
      "running, then open this menu again.");
}

}  // namespace

MicrophoneListing microphone_listing(const base::Result<audio::MicrophoneList>& listed) {
  MicrophoneListing listing;
  if (!listed) {
    listing.error = listing_failure(listed.error());
    return listing;
  }
  listing.devices = listed->names;
  listing.default_name = listed->would_use;
  listing.lid_off_builtin = listed->lid_closed_builtin;
  listing.bluetooth_passed_over = listed->bluetooth_passed_over;
  listing.no_microphone_source = listed->no_microphone_source;
  listing.default_is_own_virtual = listed->default_is_own_virtual;
  return listing;
}

MicrophoneStatus microphone_status(const MicrophoneListing& listing) {
  MicrophoneStatus status;
  status.listing_failure = listing.error;
  if (listing.error) return status;
  status.devices = listing.devices;
  status.default_name = listing.default_name;
  // The listing names the built-in microphone only while the lid is closed.
  status.lid_off_builtin = listing.lid_off_builtin;
  status.lid_closed = listing.lid_off_builtin.has_value();
  status.bluetooth_default = listing.bluetooth_passed_over;
  status.no_microphone_source = listing.no_microphone_source;
  status.virtual_default = listing.default_is_own_virtual;
  return status;
}

void start_microphone_listing(DesktopWindowState& state) {
  if (state.microphone_job || state.desktop_link.is_queued()) return;
  state.microphone_revision = audio::DEVICE_LIST_REVISION.load(std::memory_order_acquire);
  auto [sender, receiver] = base::channel<MicrophoneListing>(1);
  auto started = base::try_spawn("tavrin-microphones", [sender = std::move(sender), wake = state.wake]() mutable {
    static_cast<void>(sender.try_send(microphone_listing(audio::list_microphones())));
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    MicrophoneListing failed;
    failed.error = listing_failure(started.error());
    state.microphones = microphone_status(failed);
    state.microphone_list = std::move(failed);
    return;
  }
  // The window polls the job's channel; nothing waits for the thread.
  started->detach();
  state.microphone_job = std::move(receiver);
}

bool poll_microphone_listing(DesktopWindowState& state) {
  if (!state.microphone_job) return false;
  auto got = state.microphone_job->try_recv();
  if (!got && got.error() == base::TryRecvError::empty) return false;
  MicrophoneListing result;
  if (got) {
    result = std::move(*got);
  } else {
    result.error = microphone_text("Couldn't list the microphones");
  }
  state.microphone_job.reset();
  const bool first = !state.microphones;
  state.microphones = microphone_status(result);
  if (result == state.microphone_list && !first) return false;
  state.microphone_list = std::move(result);
  return true;
}

std::vector<MicrophoneOption> microphone_options(const DesktopWindowState& state) {
  const auto& list = state.microphone_list;
  const auto& configured = state.edit.microphone;
  std::vector<MicrophoneOption> options;
  options.push_back({microphone_text("System default"), list.error ? std::nullopt : list.default_name, true,
                     !configured.has_value()});
  if (list.error) return options;
  for (const auto& name : list.devices) {
    std::optional<std::string> detail;
    if (list.lid_off_builtin == name) detail = microphone_text("off while the lid is closed");
    options.push_back({name, std::move(detail), false, configured == name});
  }
  if (configured && !list.devices.empty() && std::ranges::find(list.devices, *configured) == list.devices.end()) {
    options.push_back({*configured, microphone_text("not connected"), false, true});
  }
  return options;
}

}  // namespace tavrin::kivra_ui::general
