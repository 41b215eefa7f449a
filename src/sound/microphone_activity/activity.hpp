#pragma once
// Which other applications use the microphone or play sound right now, from the sound server's
// recordings and playbacks, with helper processes resolved to the app that owns them. Each query
// reads the current state and keeps nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"

namespace tavrin::microphone_activity {

struct MicrophoneUser {
  std::string bundle_id;
  std::string name;
  std::uint32_t pid = 0;
  bool operator==(const MicrophoneUser&) const = default;
};

// One process that has audio open. Its reported id is the process's binary on Linux
// ("firefox"), which the alias table maps like a bundle identifier.
struct AudioProcess {
  std::uint32_t id = 0;  // the playback's index when it plays, else the recording's
  std::optional<std::uint32_t> pid;
  std::optional<std::string> reported_id;
  bool running_input = false;
  std::optional<bool> running_output;  // none: cannot be read
  std::vector<std::string> input_devices;
};

struct RunningApp {
  std::string bundle_id;
  std::optional<std::string> name;
};

// The facilities the queries read: the sound server's streams and the process table.
class System {
 public:
  virtual ~System() = default;
  virtual base::Result<std::vector<AudioProcess>> processes() = 0;
  virtual std::optional<RunningApp> running_app(std::uint32_t pid) = 0;
  virtual std::optional<std::uint32_t> parent_pid(std::uint32_t pid) = 0;
  // Every running app in the system's order.
  virtual std::vector<std::pair<std::uint32_t, RunningApp>> running_apps() = 0;
  virtual std::uint32_t own_pid() = 0;
  // Rings `bell` (held weakly) whenever what `processes` answers may have changed, so that a
  // watcher can sleep until then; false when this system cannot tell, and must be asked again
  // from time to time.
  virtual bool ring_on_change(const std::shared_ptr<base::Doorbell>&) { return false; }
};

// The sound server and /proc.
System& linux_system();

std::optional<std::pair<std::uint32_t, std::string>> main_app_process(System& system, const std::string& bundle_id);
base::Result<std::vector<MicrophoneUser>> apps_using_microphone(System& system);
base::Result<std::vector<std::string>> input_devices_of_app(System& system, const std::string& canonical_id);
base::Result<bool> is_app_playing_audio(System& system, const std::string& canonical_id);
base::Result<std::vector<std::uint32_t>> browser_audio_processes(System& system, bool include_silent);

base::Result<std::vector<MicrophoneUser>> apps_using_microphone();

}  // namespace tavrin::microphone_activity
