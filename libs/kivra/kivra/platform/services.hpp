#pragma once
// Small process-wide services of the platform layer that the event loop touches at start and end:
// work queued for the main thread, the running app's reopen request and the app's window icon.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kivra/gpu/process_state.hpp"

struct SDL_Window;

namespace kivra::platform {

namespace main_queue {
// Queues `job` to run once on the main thread, in a later turn of the event loop (also when
// called on the main thread), after every job queued before it. Any thread. A job that throws
// ends the process: nothing above the loop could take its error.
void on_main(std::function<void()> job);

// The event loop's side, `set_wake` (kivra/gpu/process_state.hpp): `wake` asks the loop for a turn
// (from any thread); none while no loop runs, when jobs wait for the next one.
// Runs the jobs queued before this call, in order; ones they queue wait for the next turn.
// Main thread only.
void run_jobs();
}  // namespace main_queue

namespace reopen {
// Kivra's reopen callback: answers whether it handled the reopen.
using Callback = std::function<bool()>;
// The app's own reopen handling, given whether any of its windows is visible; answers what the
// reopen method answers (true: the windows are to be brought forward as usual).
using AppHandler = std::function<bool(bool has_visible_windows)>;

// An app that handles reopen itself registers its handler before the loop starts with
// `set_app_handler` (kivra/gpu/process_state.hpp); Kivra's own callback then never goes in. An
// empty handler takes it away. Any thread.

// Installs Kivra's callback in the calling thread's slot, once the app has launched. Main thread
// only, elsewhere nothing happens; with the app's own handler registered the callback is dropped.
// While the slot's callback runs, a new one is dropped and the running one stays.
void install(Callback callback);

// The reopen method, on the main thread: the app's own handler when it has one; else true when
// the slot is empty (or being replaced), when windows are visible or when the callback did not
// handle it, false when it handled a reopen without visible windows. A callback that throws is
// reported on standard error and counts as not handled.
bool should_handle(bool has_visible_windows);

// Whether one of the app's windows is shown and not minimised. Main thread.
bool has_visible_windows();

// A reopen from outside (a second launch's "reopen" line, the tray's Activate), from any thread:
// the reopen method runs on the main thread in a later turn.
void request();
}  // namespace reopen

namespace app_icon {
// `LAUNCHED` (kivra/gpu/process_state.hpp) is set once the event loop is built: the app has
// launched.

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
