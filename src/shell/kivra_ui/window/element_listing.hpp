#pragma once
// The main window's keyed elements as the developer channel lists them for tests: every live
// keyed node of the runtime's last laid-out turn, in the arena's order.

#include <string>
#include <vector>

#include "control/developer.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace tavrin::kivra_ui::inline window {

// Each keyed node that is not leaving: its key path, key, role, the text it and its descendants
// show (joined by spaces), and its drawn rectangle in window points.
// With `keys`, only the nodes keyed one of them.
std::vector<control::developer::response::Element> keyed_elements(const kivra::runtime::RuntimeCore& core,
                                                                  const std::vector<std::string>* keys = nullptr);
// The keyed elements with what a test waits on around its input: the pointer inputs the window
// has taken, whether taken input waits for its turn, and whether anything still moves.
control::developer::response::Elements window_listing(const kivra::runtime::RuntimeCore& core,
                                                      const std::vector<std::string>* keys = nullptr);
// Whether the window has settled as `settle` asks: the pointer inputs taken, no input waiting for
// its turn and, while it asks for rest, nothing moving.
bool settled(const kivra::runtime::RuntimeCore& core, const control::developer::command::Settle& settle);

}  // namespace tavrin::kivra_ui::window
