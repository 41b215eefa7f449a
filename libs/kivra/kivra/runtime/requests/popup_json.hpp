#pragma once
// The JSON form of a pop-up menu, which scripted runs read: {"items": […], "selected"}; an item
// {"id", "title", "enabled", "checked", "keyEquivalent", "symbol"}, a separator
// {"separator": true}, a submenu {"submenu", "menu"}.

#include "base/json_fwd.hpp"
#include "kivra/popup_menu/request.hpp"

namespace kivra::popup_menu {

base::json::Value to_json(const PopupMenu& menu);

}  // namespace kivra::popup_menu
