#pragma once
// What the two list dialogs (the vocabulary and the replacements) share of their editors: the
// clean-up of rows left blank and the row's "Remove" button.

#include <cstdint>
#include <functional>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/state/list_rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces::list_editor {


// The row's "Remove" button (the close icon, its label also the tool tip) at `size_step`; a click
// removes the row `id` from the caller's editor through `remove`, which finds it by that id.
kivra::el::El remove_button(const ViewContext& context, std::uint8_t size_step, std::uint64_t id,
                            std::function<void(DesktopWindowState&, std::uint64_t)> remove);

}  // namespace tavrin::kivra_ui::pieces::list_editor
