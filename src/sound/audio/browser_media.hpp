#pragma once
// A browser's own player paused for a recording and resumed afterwards, but only when it can be
// heard: paused only after three audible measurements, counted as paused only once it fell
// silent, and sent play only when it was silent before. On Linux the level comes from monitor
// streams on the browsers' playbacks and the commands go to the browsers' MPRIS players.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/report.hpp"
#include "microphone_activity/activity.hpp"

namespace tavrin::audio::browser_media {

// A running measurement on the browsers' playbacks.
class Tap {
 public:
  virtual ~Tap() = default;
  // The loudest absolute sample heard during `window`; none when no audio came at all.
  virtual std::optional<float> peak(std::chrono::milliseconds window) = 0;
};

// What the listener reaches of the system.
class Ears {
 public:
  virtual ~Ears() = default;
  virtual base::Result<std::vector<microphone_activity::MicrophoneUser>> apps_using_microphone() = 0;
  virtual base::Result<std::vector<std::uint32_t>> browser_processes(bool include_silent) = 0;
  virtual base::Result<std::unique_ptr<Tap>> tap(const std::vector<std::uint32_t>& processes) = 0;
  // 0 play, 1 pause; true when some player took it.
  virtual bool send_media_command(int command) = 0;
};

Ears& system_ears();

struct BrowserListener {
  Ears* ears = nullptr;
  bool include_silent = false;
  std::unique_ptr<Tap> tap;
  bool tried = false;
};

std::optional<double> browser_level(BrowserListener& listener, std::chrono::milliseconds window);
bool browser_is_idle(Ears& ears);
bool pause_browser(BrowserListener& listener);
void resume_browser(BrowserListener& listener);

}  // namespace tavrin::audio::browser_media
