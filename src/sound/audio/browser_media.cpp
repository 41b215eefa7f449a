#include "audio/browser_media.hpp"

#include <cmath>

#include "base/log.hpp"
#include "microphone_activity/names.hpp"

namespace tavrin::audio::browser_media {

namespace {

constexpr const char* kTarget = "tavrin::audio::browser_media";
constexpr double kAudible = -60.0;
constexpr double kSilent = -90.0;
constexpr auto kShort = std::chrono::milliseconds(100);
constexpr auto kLong = std::chrono::milliseconds(300);

void note(const char* message) { BASE_INFO(kTarget, message); }

}  // namespace

std::optional<double> browser_level(BrowserListener& listener, std::chrono::milliseconds window) {
  if (!listener.tried) {
    listener.tried = true;
    auto processes = listener.ears->browser_processes(listener.include_silent);
    if (!processes) {
      BASE_WARN(kTarget, "could not listen to the browser", {"error", processes.error().alternate()});
    } else if (!processes->empty()) {
      auto tap = listener.ears->tap(*processes);
      if (tap) {
        listener.tap = std::move(*tap);
      } else {
        BASE_WARN(kTarget, "could not listen to the browser", {"error", tap.error().alternate()});
      }
    }
  }
  if (!listener.tap) return std::nullopt;
  const auto peak = listener.tap->peak(window);
  if (!peak) return std::nullopt;
  return *peak > 0 ? 20.0 * std::log10(double(*peak)) : -200.0;
}

bool browser_is_idle(Ears& ears) {
  auto all = ears.browser_processes(true);
  if (!all || all->empty()) return false;
  auto playing = ears.browser_processes(false);
  return playing && playing->empty();
}

bool pause_browser(BrowserListener& listener) {
  auto users = listener.ears->apps_using_microphone();
  bool calling = !users;
  if (users) {
    for (const auto& user : *users)
      if (microphone_activity::is_browser(microphone_activity::canonical_app_id(user.bundle_id, user.name))) calling = true;
  }
  if (calling) {
    note("left the browser alone: it is using the microphone");
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    const auto level = browser_level(listener, kShort);
    if (!level) {
      note("left the browser alone: cannot hear it");
      return false;
    }
    if (*level <= kAudible) {
      note("left the browser alone: it is silent");
      return false;
    }
  }
  if (!listener.ears->send_media_command(1)) {
    note("the system refused the pause command");
    return false;
  }
  int quiet = 0;
  for (int i = 0; i < 5; ++i) {
    const auto level = browser_level(listener, kShort);
    quiet = level && *level < kSilent ? quiet + 1 : 0;
    if (quiet == 2) {
      note("paused the browser");
      return true;
    }
  }
  note("sent pause but the browser still plays; it will not get play");
  return false;
}

void resume_browser(BrowserListener& listener) {
  Ears& ears = *listener.ears;
  bool heard = false;
  const auto before = browser_level(listener, kLong);
  if (!before) {
    if (!browser_is_idle(ears)) {
      note("cannot hear the browser; sent no play");
      return;
    }
  } else if (*before > kAudible) {
    note("the browser already plays again; sent no play");
    return;
  } else {
    heard = true;
  }
  if (!ears.send_media_command(0)) {
    note("the system refused the play command");
    return;
  }
  for (int i = 1; i <= 20; ++i) {
    const auto level = browser_level(listener, kShort);
    if (level) {
      heard = true;
      if (*level > kAudible) {
        note("resumed the browser");
        return;
      }
      continue;
    }
    if (heard) {
      note("sent play but cannot hear the browser any more");
      return;
    }
    if (i == 10 && browser_is_idle(ears)) break;
  }
  if (heard || browser_is_idle(ears)) {
    note("the browser stayed silent after play; sent pause again");
    (void)ears.send_media_command(1);
  } else {
    note("sent play but cannot hear the browser");
  }
}

}  // namespace tavrin::audio::browser_media
