#include "kivra/platform/services.hpp"

#include <SDL.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <exception>
#include <mutex>

#include "kivra/platform/activation.hpp"
#include "kivra/platform/incoming_urls.hpp"
#include "platform/png_image.hpp"

namespace kivra::platform {

namespace main_queue {

namespace {
// Process-wide, as the main thread is.
struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  std::function<void()> wake;
};
Queue& queue() {
  static Queue q;
  return q;
}
}  // namespace

void on_main(std::function<void()> job) {
  std::function<void()> wake;
  {
    std::lock_guard lock(queue().mutex);
    queue().jobs.push_back(std::move(job));
    wake = queue().wake;
  }
  // Outside the lock: the loop's wake may take its own.
  if (wake) wake();
}

void set_wake(std::function<void()> wake) {
  std::lock_guard lock(queue().mutex);
  queue().wake = std::move(wake);
}

void run_jobs() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(queue().mutex);
    due.swap(queue().jobs);
  }
  for (auto& job : due) {
    try {
      job();
    } catch (...) {
      std::terminate();
    }
  }
}

}  // namespace main_queue

namespace app_icon {
std::atomic<bool> LAUNCHED{false};
std::vector<SDL_Window*>& windows();
}  // namespace app_icon

namespace reopen {

namespace {
std::mutex app_handler_mutex;
AppHandler app_handler;

// The thread's slot: read while its callback runs (calls may nest), replaced only when nobody
// reads it.
struct Slot {
  std::optional<Callback> callback;
  int readers = 0;
  bool replacing = false;
};
Slot& slot() {
  thread_local Slot s;
  return s;
}

AppHandler registered_handler() {
  std::lock_guard lock(app_handler_mutex);
  return app_handler;
}
}  // namespace

void set_app_handler(AppHandler handler) {
  std::lock_guard lock(app_handler_mutex);
  app_handler = std::move(handler);
}

void install(Callback callback) {
  if (!on_main_thread()) return;
  // The app handles reopen itself: its handler answers the method, and Kivra's stays out.
  if (registered_handler()) return;
  Slot& s = slot();
  if (s.readers > 0) return;
  s.replacing = true;
  // The earlier callback goes first, so that what its drop runs sees no half-replaced slot.
  s.callback.reset();
  if (callback) s.callback = std::move(callback);
  s.replacing = false;
}

bool should_handle(bool has_visible_windows) {
  if (AppHandler handler = registered_handler()) return handler(has_visible_windows);
  Slot& s = slot();
  if (!s.callback || s.replacing) return true;
  ++s.readers;
  bool handled = false;
  try {
    handled = (*s.callback)();
  } catch (...) {
    std::fputs("kivra: reopen callback panicked\n", stderr);
  }
  --s.readers;
  return has_visible_windows || !handled;
}

bool has_visible_windows() {
  return std::ranges::any_of(app_icon::windows(), [](SDL_Window* window) {
    const Uint32 flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  });
}

void request() {
  main_queue::on_main([] { (void)should_handle(has_visible_windows()); });
}

}  // namespace reopen

namespace app_icon {

namespace {
// The slot and the icon in use are process-wide, as the app's icon is; the windows list is the
// main thread's, where windows are made and ended.
std::mutex slot_mutex;
std::optional<std::vector<std::uint8_t>> slot;
std::optional<Image> in_use;

}  // namespace

// Also the reopen method's list of the app's windows.
std::vector<SDL_Window*>& windows() {
  static std::vector<SDL_Window*> list;
  return list;
}

namespace {
void give_icon(SDL_Window* window, const Image& image) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(image.rgba.data()), static_cast<int>(image.width), static_cast<int>(image.height), 32,
      static_cast<int>(image.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}
}  // namespace

void set(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(slot_mutex);
  slot = std::move(bytes);
}

std::optional<Image> decode(std::span<const std::uint8_t> bytes) {
  auto decoded = ::platform::png::decode(bytes, ::platform::png::Layout::rgba);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  return Image{decoded->width, decoded->height, std::move(decoded->pixels)};
}

void apply() {
  if (!on_main_thread()) return;
  std::optional<std::vector<std::uint8_t>> bytes;
  {
    std::lock_guard lock(slot_mutex);
    bytes = std::exchange(slot, std::nullopt);
  }
  if (!bytes) return;
  auto image = decode(*bytes);
  if (!image) return;
  for (SDL_Window* window : windows()) give_icon(window, *image);
  std::lock_guard lock(slot_mutex);
  in_use = std::move(image);
}

void window_made(SDL_Window* window) {
  if (window == nullptr) return;
  windows().push_back(window);
  std::optional<Image> image = current();
  if (image) give_icon(window, *image);
}

void window_ended(SDL_Window* window) { std::erase(windows(), window); }

std::optional<Image> current() {
  std::lock_guard lock(slot_mutex);
  return in_use;
}

}  // namespace app_icon

void end_launch_urls() { open_url::incoming::inbox().settle(); }

}  // namespace kivra::platform
