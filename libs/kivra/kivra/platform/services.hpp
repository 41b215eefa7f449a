#pragma once
// Small process-wide services of the platform layer that the event loop touches at start and end.

#include <atomic>

namespace kivra::platform {

namespace app_icon {
// Set once the event loop is built: the app has launched. Process-wide: an app launches once
// per process.
extern std::atomic<bool> LAUNCHED;
}  // namespace app_icon

namespace main_queue::on_main {
// The platform work queued for the loop's first turn. Nothing is queued on Linux yet.
void run();
}  // namespace main_queue::on_main

// Ends the holding of links that arrive while the app launches; with nobody listening, url lines
// of the incoming socket are dropped from then on.
void end_launch_urls();

}  // namespace kivra::platform
