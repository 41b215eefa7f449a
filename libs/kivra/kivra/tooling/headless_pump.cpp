#include "kivra/tooling/headless_pump.hpp"

namespace kivra::tooling::headless {

app::AppRequests pump_headless(shortcuts::service::Guard* guard, const app::AppHandle& app, native_menu::MenuSync* menu,
                               const desktop::displays::VirtualDesktop& desk, runtime::RuntimeCore& runtime) {
  if (guard != nullptr) guard->drain();
  auto [queue, requests] = app.take_turn();
  if (menu != nullptr) native_menu::sync(*menu);
  for (auto& closure : queue) {
    (void)runtime.run_with_tx(std::move(closure));
    if (menu != nullptr) native_menu::sync(*menu);
  }
  for (auto& look : app.take_looks()) look(runtime);
  // A headless run has no frames to wait through: a waiting look answers at once.
  for (auto& waiting : app.take_waiting_looks()) (void)waiting.look(runtime, true);
  if (requests.position) {
    const auto origin = desk.to_points(requests.position->x, requests.position->y);
    // A moved origin queues the layout reads that report boxes on the screen.
    (void)runtime.set_screen_origin(origin[0], origin[1]);
    requests.position.reset();
  }
  return requests;
}

}  // namespace kivra::tooling::headless
