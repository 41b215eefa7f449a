#include "kivra_ui/pieces/settings_fold.hpp"

#include <algorithm>
#include <string>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using el::El;

// "Advanced" opens or closes its fold, which changes only the layout.
void toggle_fold_press(DesktopWindowState& s, el::tx::Tx& tx, std::uint8_t fold) {
  auto& folds = s.expanded_folds;
  if (const auto at = std::ranges::find(folds, fold); at != folds.end()) {
    folds.erase(at);
  } else {
    folds.push_back(fold);
  }
  tx.changed_layout = true;
}

}  // namespace

bool settings_search_matches(std::string_view query, std::string_view text, std::optional<std::string_view> second) {
  const std::string needle = base::unicode::to_lower(base::unicode::trim(query));
  if (needle.empty()) return true;
  if (base::unicode::to_lower(text).find(needle) != std::string::npos) return true;
  return second && base::unicode::to_lower(*second).find(needle) != std::string::npos;
}

El advanced_toggle(const DesktopWindowState& state, const ViewContext& context, std::uint8_t fold) {
  const bool open = std::ranges::find(state.expanded_folds, fold) != state.expanded_folds.end();
  const auto* arrow = open ? context.theme.icon_chevron_down : context.theme.icon_caret_right;
  El toggle = window_button(context, "advanced-toggle", std::string(desktop::i18n::translate("Advanced")), 7,
                            window_press([fold](DesktopWindowState& s, el::tx::Tx& tx) { toggle_fold_press(s, tx, fold); }),
                            arrow);
  toggle.a11y.expanded = open;
  return el::group().key("advanced-row").row().mx(8).child(std::move(toggle));
}

}  // namespace tavrin::kivra_ui::pieces
