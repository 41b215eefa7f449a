#pragma once
// What the first-run pages share: translated texts and keycaps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::first_run {

// The English text in the interface language.
std::string text(std::string_view english);

// One keycap keyed "key{n}" showing `label`.
kivra::el::El keycap(const ViewContext& context, std::string label, std::size_t n);

}  // namespace tavrin::kivra_ui::first_run
