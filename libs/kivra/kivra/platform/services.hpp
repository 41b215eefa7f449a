#pragma once
// Small process-wide services of the platform layer that the event loop touches at start and end:
// work queued for the main thread and the app's window icon.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

struct SDL_Window;

namespace kivra::platform {

namespace main_queue {
// Queues `job` to run once on the main thread, in a later turn of the event loop (also when
// called on the main thread), after every job queued before it. Any thread. A job that throws
// ends the process: nothing above the loop could take its error.
void on_main(std::function<void()> job);

// The event loop's side: `wake` asks the loop for a turn (from any thread); none while no loop
// runs, when jobs wait for the next one.
void set_wake(std::function<void()> wake);
// Runs the jobs queued before this call, in order; ones they queue wait for the next turn.
// Main thread only.
void run_jobs();
}  // namespace main_queue

namespace app_icon {
// Set once the event loop is built: the app has launched. Process-wide: an app launches once
// per process.
extern std::atomic<bool> LAUNCHED;

// An icon as the window system takes it: straight RGBA rows, four bytes a pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Puts encoded image bytes (PNG) in the process's slot for `apply`.
void set(std::vector<std::uint8_t> bytes);
// The image of `bytes`, or none when they are not an image or it has no size.
std::optional<Image> decode(std::span<const std::uint8_t> bytes);
// Main thread: takes the slot's bytes and, when they decode, makes the image the icon of every
// window of the app, now and later. An empty slot or bytes that are not an image change nothing.
void apply();
// The window layer tells of each window it makes and ends, so that the icon reaches them all.
void window_made(SDL_Window* window);
void window_ended(SDL_Window* window);
// The icon in use, if `apply` set one.
std::optional<Image> current();
}  // namespace app_icon

// Ends the holding of links that arrive while the app launches; with nobody listening, url lines
// of the incoming socket are dropped from then on.
void end_launch_urls();

}  // namespace kivra::platform
