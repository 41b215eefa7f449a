// Focus that lands on a focus group itself, as a programmatic focus or a restored one can, goes on
// to the group's first member that a click or typing would focus, so that arrow keys and typing
// reach a member rather than the container.

#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

bool CommitSteps::focus_into_group(RuntimeCore& rt) {
  if (!rt.focus_.focused_path) return false;
  const std::optional<std::uint32_t> at = rt.find_keyed(*rt.focus_.focused_path);
  if (!at) return false;
  const types::Node& group = rt.arena_.nodes[*at];
  const bool edits = group.cold && group.cold->text_input;
  if (edits || !group.focus || !group.focus->focus_group) return false;
  // The group's subtree is one contiguous run after it; a member of a group nested inside belongs
  // to that group.
  for (std::uint32_t k = *at + 1; k < rt.arena_.nodes.size(); ++k) {
    const types::Node& n = rt.arena_.nodes[k];
    if (!n.parented() || n.parent < *at) break;
    if (n.leaving || !n.path) continue;
    const bool takes_click = n.focus && (n.focus->focusable || n.focus->take_focus_on_press);
    const bool editable = n.cold && n.cold->text_input;
    if (!takes_click && !editable) continue;
    if (focus::focus_group_of(rt.arena_.nodes, k) != *at || !KeySteps::can_focus(rt, k)) continue;
    return rt.set_focus(*n.path, rt.focus_.focus_visible);
  }
  return false;
}

}  // namespace kivra::runtime
