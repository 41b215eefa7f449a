#pragma once
// The compact list of what the app's desktop facilities do in this session, for the pages whose
// work depends on them: each facility's title, its state and why, in the user's words.

#include <optional>
#include <span>
#include <vector>

#include "desktop/capabilities.hpp"
#include "desktop/shortcut_kinds.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// A section keyed "desktop-capabilities" with one row per capability of `shown` that `capabilities`
// holds, or none when each of them works: a desktop where everything works needs no word of it.
std::optional<kivra::el::El> desktop_capabilities_section(const ViewContext& context,
                                                          const std::vector<desktop::Capability>& capabilities,
                                                          std::span<const desktop::CapabilityName> shown);

// One row per shortcut kind, keyed "kind-" and its word: its title, why, and its state on the
// right in the state's colour, as the capability rows show theirs.
std::vector<kivra::el::El> shortcut_kind_rows(const ViewContext& context, const std::vector<desktop::ShortcutKindState>& kinds);

}  // namespace tavrin::kivra_ui::pieces
