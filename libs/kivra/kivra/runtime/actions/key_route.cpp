// The key route of a press, over the floors it reaches: keys/ routes the key down its own steps,
// and where a step belongs to a floor above keys/ (the focused link is the text floor's, the copy
// the selection's), it stops and says which; this floor, above both, serves that step and hands
// the route back to keys/ to finish it.

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

bool RuntimeCore::route_key(const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx) {
  const bool handled = KeySteps::route_key_down(*this, key, repeat, tx);
  if (!keys_.route_then) return handled;
  // Taken at once: the route holds the key, which lives only as long as this call.
  const records::Keys::RouteThen then = *std::exchange(keys_.route_then, std::nullopt);
  switch (then.step) {
    case records::Keys::RouteThen::Step::activate_link:
      // The keyboard's link takes the activation before the element's own press.
      if (!TextSteps::activate_focused_link(*this, *then.route.node, tx)) KeySteps::press_focused(*this, *then.route.node, tx);
      return true;
    case records::Keys::RouteThen::Step::copy_selection:
      if (SelectionSteps::copy_selection(*this, tx)) return true;
      return KeySteps::route_menu_key(*this, then.route, tx) || KeySteps::finish_key_route(*this, then.route, tx);
  }
  return handled;
}

}  // namespace kivra::runtime
