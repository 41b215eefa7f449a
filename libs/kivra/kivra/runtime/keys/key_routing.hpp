#pragma once
// What the key routing's files share.

#include "kivra/edit/keys.hpp"

namespace kivra::runtime::key_routing {

// Command, Control, Option or the shortcut modifier held (Shift aside).
inline bool chord_held(const edit::keys::KeyEvent& k) { return k.command || k.control || k.option || k.primary; }

}  // namespace kivra::runtime::key_routing
