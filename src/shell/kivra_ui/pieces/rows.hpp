#pragma once
// The building blocks of the main window's settings pages: a settings row (title, optional icon
// and description, a control at the far end), cards that group rows with separators between
// them, a titled section, a page's column of sections, a paragraph, a gradient card, a status
// dot, a numbered step row and the switch row of a setting an administrator locked. Each is a plain function of the view context
// and its arguments; the controls passed in carry their own handlers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra_kit::kit {
struct Kit;
}
namespace kivra_kit::switch_ {
struct Switch;
}
namespace kivra::text::icon {
struct Icon;
}

namespace tavrin::kivra_ui::inline pieces {

// What every view builder of the main window is handed: the theme of the window's appearance and
// the window's hairline width (1 divided by the backing scale factor).
struct ViewContext {
  const kivra_kit::kit::Kit& theme;
  float hairline = 1.0F;
};

using RowIcon = std::shared_ptr<const kivra::text::icon::Icon>;

// The fixed style of descriptions, facts, hints and body copy: 12 points, weight 440, 16 high.
kivra::el::text_spec::TextFont small_text_style();

// An item of a grouped list: a row, or a nested group with its key and items.
struct SectionItem {
  struct Group {
    std::string key;
    std::vector<SectionItem> items;
  };
  std::variant<kivra::el::El, Group> item;
};

// A text element keyed "description" in the small style and the colour, wrapping.
kivra::el::El description_text(std::string text, kivra::color::Color colour);
// A rule keyed `key`: the hairline high, 16 in from both sides, in the separator colour.
kivra::el::El separator(const ViewContext& context, std::string key);

kivra::el::El control_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                          std::optional<kivra::el::El> trailing, std::optional<kivra::el::El> description,
                          kivra::el::El control, bool compact);
kivra::el::El described_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                            std::optional<std::string> description, kivra::el::El control);
kivra::el::El described_row_owned(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                                  std::optional<std::pair<std::string, kivra::color::Color>> description,
                                  kivra::el::El control);
// A described row that is itself a switch: screen readers meet the row, with the switch's role
// and state, and never the drawn switch `toggle` (keyed `control_key`, not focusable), which
// would be a second switch of the same name without a press. The caller gives the row its press.
kivra::el::El described_switch_row(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                                   std::optional<std::string> description, kivra_kit::switch_::Switch toggle,
                                   std::string control_key = "switchdot");
kivra::el::El body_copy(std::string key, std::string text, kivra::color::Color colour);
kivra::el::El group_card(const ViewContext& context, std::string key);
std::vector<kivra::el::El> separated_group(const ViewContext& context, std::vector<SectionItem> items);
kivra::el::El grouped_rows(const ViewContext& context, std::string key, std::vector<SectionItem> items);
kivra::el::El grouped_rows(const ViewContext& context, std::string key, std::vector<kivra::el::El> rows);
kivra::el::El titled_section(const ViewContext& context, std::string key, std::string heading,
                             std::vector<kivra::el::El> rows);
// The content column of a main-window page, keyed `key`: its sections 24 apart, 16 in from the sides.
kivra::el::El section_column(std::string key);
kivra::el::El gradient_card(const ViewContext& context, std::string key, std::vector<kivra::el::El> children);
kivra::el::El status_dot(kivra::color::Color colour);
// The colour `t` of the way from `from` to `to`, alpha included.
kivra::color::Color blend(const kivra::color::Color& from, const kivra::color::Color& to, float t);
// A switch that cannot be changed, reading "Managed by your organization"; the row announces a
// switch and is disabled as a whole.
kivra::el::El managed_switch_row(const ViewContext& context, std::string key, RowIcon icon, std::string title);
kivra::el::El numbered_row(const ViewContext& context, std::string key, unsigned step, std::string title,
                           std::optional<kivra::el::El> trailing, std::string description);

}  // namespace tavrin::kivra_ui::pieces
