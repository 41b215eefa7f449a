#include "kivra/platform/preferences.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kivra/platform/activation.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra_motion/value.hpp"
#include "platform/desktop_settings.hpp"

namespace kivra::platform {

namespace {

namespace ds = ::platform::desktop_settings;

struct AccentCache {
  std::mutex mutex;
  std::optional<accent::SystemAccent> value;
};
AccentCache& accent_cache() {
  static AccentCache c;
  return c;
}

// The last reading, kept while the change watch listens: the watch reads again at every change,
// so the views' turns ask the portal nothing (a reading costs a new bus connection).
struct ReadCache {
  std::mutex mutex;
  std::optional<ds::Appearance> value;
  std::unique_ptr<ds::Watch> watch;  // set once, on the main thread
  std::atomic<ds::Watch*> listening{nullptr};
};
ReadCache& read_cache() {
  static ReadCache c;
  return c;
}

std::optional<ds::Appearance> current_read() {
  auto& cache = read_cache();
  const ds::Watch* watch = cache.listening.load();
  if (watch != nullptr && watch->listening()) {
    const std::lock_guard lock(cache.mutex);
    return cache.value;
  }
  return ds::read();
}

void keep_read(const std::optional<ds::Appearance>& read) {
  const std::lock_guard lock(read_cache().mutex);
  read_cache().value = read;
}

accent::SystemAccent accent_of(const std::optional<ds::Appearance>& read) {
  if (!read || !read->accent) return {};
  return accent::from_srgb((*read->accent)[0], (*read->accent)[1], (*read->accent)[2]);
}

}  // namespace

namespace preferences {

std::optional<bool> desktop_dark() {
  const auto read = current_read();
  if (!read || !read->color_scheme) return std::nullopt;
  if (*read->color_scheme == 1) return true;
  if (*read->color_scheme == 2) return false;
  return std::nullopt;
}

bool window_dark(std::optional<std::string_view> override_name) {
  if (override_name == "dark") return true;
  if (override_name == "light") return false;
  return desktop_dark().value_or(true);
}

bool reduced_motion() {
  const auto read = current_read();
  return read && read->enable_animations == false;
}

bool watch(std::function<void(bool)> changed) {
  if (!on_main_thread()) return false;
  // Every window's listener hears each change; the portal is subscribed to once.
  struct Listeners {
    std::mutex mutex;
    std::vector<std::function<void(bool)>> all;
  };
  static Listeners listeners;
  {
    const std::lock_guard lock(listeners.mutex);
    if (changed) listeners.all.push_back(std::move(changed));
  }
  thread_local bool watched = false;
  if (watched) return false;
  watched = true;
  {
    const auto read = ds::read();
    keep_read(read);
    const std::lock_guard lock(accent_cache().mutex);
    accent_cache().value = accent_of(read);
  }
  (void)scroll_bars::reread();
  // The watch lives for the process, as the observers it stands for do.
  auto& cache = read_cache();
  cache.watch = ds::Watch::start([](bool color_scheme) {
    const auto read = ds::read();
    keep_read(read);
    {
      const std::lock_guard lock(accent_cache().mutex);
      accent_cache().value = accent_of(read);
    }
    runtime::system_settings::store_scroll_bars(scroll_bars::from_portal());
    const std::lock_guard lock(listeners.mutex);
    for (const auto& listener : listeners.all) listener(color_scheme);
  });
  cache.listening.store(cache.watch.get());
  return true;
}

}  // namespace preferences

namespace accent {

SystemAccent from_srgb(double red, double green, double blue) {
  const auto linear = [](double c) {
    return kivra_motion::value::srgb_decode(static_cast<float>(std::clamp(c, 0.0, 1.0)));
  };
  const Rgba colour{linear(red), linear(green), linear(blue), 1.0F};
  Rgba focus = colour;
  focus[3] = colour[3] / 2.0F;
  return SystemAccent{colour, colour, focus, focus};
}

SystemAccent system_accent() {
  const std::lock_guard lock(accent_cache().mutex);
  if (accent_cache().value) return *accent_cache().value;
  if (!on_main_thread()) return {};
  accent_cache().value = accent_of(ds::read());
  return *accent_cache().value;
}

}  // namespace accent

namespace scroll_bars {

namespace ss = runtime::system_settings;

ScrollBarPrefs from_portal() {
  ScrollBarPrefs prefs;
  if (const auto read = ds::read(); read && read->overlay_scrolling) {
    prefs.overlay = *read->overlay_scrolling;
    prefs.show = prefs.overlay ? ShowScrollBars::WhenScrolling : ShowScrollBars::Always;
  }
  return prefs;
}

ScrollBarPrefs current() {
  if (const auto cached = ss::cached_scroll_bars()) return *cached;
  if (!on_main_thread()) return {};
  const ScrollBarPrefs fresh = from_portal();
  ss::store_scroll_bars(fresh);
  return fresh;
}

ScrollBarPrefs reread() {
  if (!on_main_thread()) return ss::cached_scroll_bars().value_or(ScrollBarPrefs{});
  const ScrollBarPrefs fresh = from_portal();
  ss::store_scroll_bars(fresh);
  return fresh;
}

namespace {
ScrollBarPrefs in_effect() {
  if (const auto scope = ss::scroll_bars_in_build()) return scope->first;
  return current();
}
}  // namespace

std::uint64_t current_runtime_id() {
  const auto scope = ss::scroll_bars_in_build();
  return scope ? scope->second : 0;
}
ShowScrollBars system_scroll_bars() { return in_effect().show; }
bool system_scroller_jumps() { return in_effect().jumps; }
bool system_scroller_overlay() { return in_effect().overlay; }

}  // namespace scroll_bars

}  // namespace kivra::platform
