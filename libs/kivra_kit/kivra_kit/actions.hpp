#pragma once
// The kit's push buttons: a text button and a square icon button, each described afresh every
// turn and built with a kit into an element with its look, overlays, focus ring, shadows,
// accessibility data, tool tip and press handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/rolling_text.hpp"

namespace kivra_kit::actions {

using Action = kivra::el::handler_kinds::Action;
using Handlers = std::vector<Action>;

enum class ButtonState : std::uint8_t { Rest = 0, Hover = 1, Pressed = 2, Focused = 3, Disabled = 4 };

enum class ButtonVariant : std::uint8_t {
  Neutral = 0,
  NeutralDanger = 1,
  NeutralWarning = 2,
  Outline = 3,
  Contrast = 4,
  ContrastIcon = 5,
  Ghost = 6,
  GhostMuted = 7,
  GhostFaint = 8,
  Inert = 9,
};

struct ButtonColors {
  std::span<const kit::ShadowLayer> shadows;  // the kit's own stack: valid while the kit lives
  bool has_border = false;
  float border_width = 0;
  kit::Color border;
  kit::Color background;
  kit::Color hover;
  kit::Color pressed;
  kit::Color label;
  kit::Color icon;
  bool has_gradient = false;
  kit::Color gradient_top;
  kit::Color gradient_bottom;
  float dim = 0.5F;
};

// What fills a button besides its icon: its label as text, a rolling text (drawn in the label's
// style and colour, with its own text), or an element built with the label's text style and
// colour.
using ContentBuilder = std::function<kivra::el::El(const kit::Font&, kit::Color)>;
using Content = std::variant<std::monostate, rolling_text::RollingText, ContentBuilder>;

struct Button {
  std::string label;
  Handlers on_press;
  std::optional<std::string> help;
  std::optional<std::string> shortcut;
  Content content;  // none: the label as text
  const kit::Icon* icon = nullptr;
  bool compact = false;
  std::uint8_t size = 3;
  std::optional<bool> selected;
  ButtonState state = ButtonState::Rest;
  std::uint8_t variant = 0;

  kivra::el::El build(const kit::Kit& kit) &&;
};

struct IconButton {
  Handlers on_press;
  std::optional<std::string> label;
  std::optional<std::string> help;
  std::optional<std::string> shortcut;
  const kit::Icon* icon = nullptr;
  bool compact = false;
  std::uint8_t size = 3;
  std::optional<bool> selected;
  std::uint8_t variant = 0;  // 0 neutral, 1 and 2 contrast, 3 ghost, 4 and above ghost muted
  ButtonState state = ButtonState::Rest;

  kivra::el::El build(const kit::Kit& kit) &&;
};

// Adds the kit's drawn form of a shadow stack to the element's shadows; an element without a
// visual part of its own shares one with the elements that draw the same stack.
void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack);
// The palette of a button variant; an unknown variant is `Neutral`. Its shadow stack is the
// kit's own, not a copy.
ButtonColors palette(const kit::Kit& kit, std::uint8_t variant);
// `top` over `under`, straight alpha.
kit::Color over(const kit::Color& top, const kit::Color& under);
// The tool tip of a button: help or label, two blanks and the shortcut's key caps.
std::optional<std::string> tool_tip(const std::optional<std::string>& help, const std::string& label,
                                    const std::optional<std::string>& shortcut);
// A shortcut as its key caps, or the trimmed text when it does not parse.
std::string shortcut_display(const std::string& shortcut);
// One press handler running every handler of a list in order; none for an empty list.
Action combined(Handlers handlers);

// The element a live overlay pair gives: hover as it is, pressed with the alpha that, drawn
// over hover, shows the pressed overlay's own.
kit::Color live_pressed(const kit::Color& hover, const kit::Color& pressed);

}  // namespace kivra_kit::actions
