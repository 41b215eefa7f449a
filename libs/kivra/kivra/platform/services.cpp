#include "kivra/platform/services.hpp"

#include <SDL.h>

#include <algorithm>
#include <deque>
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

namespace {
// The slot and the icon in use are process-wide, as the app's icon is; the windows list is the
// main thread's, where windows are made and ended.
std::mutex slot_mutex;
std::optional<std::vector<std::uint8_t>> slot;
std::optional<Image> in_use;
std::vector<SDL_Window*>& windows() {
  static std::vector<SDL_Window*> list;
  return list;
}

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
