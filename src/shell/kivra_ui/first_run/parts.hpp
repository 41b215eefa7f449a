#pragma once
// What the first-run pages share: translated texts and the widget set's buttons.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra_ui/rows.hpp"

namespace tavrin::kivra_ui::first_run {

using Press = std::function<void(kivra::el::handler_kinds::States&, kivra::el::tx::Tx&)>;

// The English text in the interface language.
std::string text(std::string_view english);

// A button of the widget set keyed `key` in `variant` (4 the emphasised one, 0 plain).
kivra::el::El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Press press);
// The same with a handler made by `kivra::states::wrap`.
kivra::el::El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                     kivra::el::handler_kinds::Action press);

// One keycap keyed "key{n}" showing `label`.
kivra::el::El keycap(const ViewContext& context, std::string label, std::size_t n);

}  // namespace tavrin::kivra_ui::first_run
