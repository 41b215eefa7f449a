// Focus that lands on a focus group itself, as a programmatic focus or a restored one can, goes on
// to the group's first member that a click or typing would focus, so that arrow keys and typing
// reach a member rather than the container.

#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

bool RuntimeCore::focus_into_group() {
  if (!focus_.focused_path) return false;
  const std::optional<std::uint32_t> at = find_keyed(*focus_.focused_path);
  if (!at) return false;
  const types::Node& group = arena_.nodes[*at];
  const bool edits = group.cold && group.cold->text_input;
  if (edits || !group.focus || !group.focus->focus_group) return false;
  // The group's subtree is one contiguous run after it; a member of a group nested inside belongs
  // to that group.
  for (std::uint32_t k = *at + 1; k < arena_.nodes.size(); ++k) {
    const types::Node& n = arena_.nodes[k];
    if (!n.parented() || n.parent < *at) break;
    if (n.leaving || !n.path) continue;
    const bool takes_click = n.focus && (n.focus->focusable || n.focus->take_focus_on_press);
    const bool editable = n.cold && n.cold->text_input;
    if (!takes_click && !editable) continue;
    if (focus::focus_group_of(arena_.nodes, k) != *at || !can_focus(k)) continue;
    return set_focus(*n.path, focus_.focus_visible);
  }
  return false;
}

}  // namespace kivra::runtime
