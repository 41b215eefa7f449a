#pragma once
// Which accessibility role an element gets from its role word and a few facts about it, or
// whether it gets a node at all.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/a11y/tree.hpp"

namespace kivra::a11y::roles {

struct RoleFlags {
  bool pressable = false;  // a press or other activation handler
  bool editable = false;   // a text edit
  bool multiline = false;  // a text edit that is not single-line
  bool secret = false;     // private, concealed or secure
  bool scrollable = false;
  bool modal = false;  // a focus trap
  bool default_button = false;
  bool labelled = false;  // a non-blank accessibility label
  bool keyed = false;
  bool text = false;    // shows non-blank (or concealed) text and edits none
  bool visual = false;  // draws an image or a vector shape
};

// None: the element is not exposed itself; its children attach to its nearest exposed ancestor.
std::optional<Role> map(std::string_view role, const RoleFlags& flags);
std::optional<Role> group_role(const RoleFlags& flags);
// "ListBoxOption" gives "list-box-option".
std::string kebab_name(Role role);

}  // namespace kivra::a11y::roles
