#pragma once
// The playground on screen: its icons and icon button, key caps, the sidebar with the entry
// list, the variant and trigger lists, the side column, and the window view that puts them
// together around the stage, with its two draggable panel edges. Every view is rebuilt from the
// playground state each turn and changes nothing itself: presses queue playground requests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/render/color.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/theme/theme.hpp"

namespace kivra::shortcuts::parse {
class Shortcut;
}

namespace kivra::playground {

// What the window's build context gives the playground's view.
struct BuildInputs {
  bool dark = false;           // the window's appearance
  bool reduce_motion = false;  // the window's preference
  color::Color accent;         // for the window's appearance
  color::Color focus;
  float top_inset = 0;
  // Builds `body` inside a child build context with the given dark and reduce-motion flags and
  // folds it back afterwards; none builds it in place.
  std::function<el::El(bool dark, bool reduce, const std::function<el::El()>& body)> child;
};

namespace view {

extern const text::icon::Icon CHEVRON_DOWN;
extern const text::icon::Icon CHEVRON_LEFT;
extern const text::icon::Icon CHEVRON_RIGHT;
extern const text::icon::Icon SUN;
extern const text::icon::Icon GRID;
extern const text::icon::Icon MOON;
extern const text::icon::Icon MOTION;

// The icon as an element `size` points square.
el::El icon(const text::icon::Icon& icon, float size, color::Color color);
// A square 24-point button around an icon; pressing it queues `request`.
el::El icon_button(const tok::Tokens& tokens, std::string key, const text::icon::Icon& icon, std::string label,
                   bool active, bool dark, Request request);
// The text on a key cap: "Space" for a space, A to Z for a to z, any other character itself.
std::string cap(char32_t key);
el::El keycap(const tok::Tokens& tokens, std::string text);
// The shortcut as the window's menus write it ("Ctrl+Shift+D").
std::string keycaps(const shortcuts::parse::Shortcut& shortcut);

}  // namespace view

// The current entry's keys, "r" first.
std::vector<std::pair<char32_t, std::string>> key_list(const Playground& pg);
el::El variant_list(const std::vector<std::string>& names, std::uint32_t current, const tok::Tokens& tokens, bool dark,
                    color::Color highlight);
el::El trigger_list(const std::vector<std::pair<char32_t, std::string>>& keys, const tok::Tokens& tokens,
                    color::Color highlight);

namespace list {
el::El sidebar(const Playground& pg, const tok::Tokens& tokens, bool dark, color::Color accent, float top_inset,
               float width, float height);
// The stage-size menu's items: ("0", "Window"), then each preset's (k, "{name}  {w}×{h}").
std::vector<std::pair<std::string, std::string>> size_items(const Playground& pg);
// A picked size id as a number: digits after an optional "+", within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_size_id(std::string_view id);
}  // namespace list

namespace side {
el::El column(Playground& pg, const tok::Tokens& tokens, bool dark, bool stage_dark, color::Color highlight,
              float width, float height, const BuildInputs& cx);
// The hint line for the current focus area.
std::string hint(const Playground& pg);
}  // namespace side

// The window's view while it carries a playground: the app's view alone when the playground is
// not offered, with the closed bar under it when closed, the three panels when open.
el::El stage_view(Playground& pg, states::States& real, const std::function<el::El()>& app_view, const BuildInputs& cx,
                  float width, float height);

namespace edges {
// The handlers of the two panel edges, for a window `window` points wide.
void sidebar_drag(Playground& pg, el::Drag& drag, float window);
void side_drag(Playground& pg, el::Drag& drag, float window);
void sidebar_default(Playground& pg);
void side_default(Playground& pg);
}  // namespace edges

namespace testing {
// One laid-out element as the stage lookup reads it.
struct LaidOut {
  std::optional<std::string> key;
  std::optional<std::string> path;
  std::optional<std::uint32_t> parent;
  bool skipped = false;
};
// The first element whose key or path is `text` and that lies on a playground stage (itself or
// an ancestor keyed "playground-stage-{n}"); none when there is none.
std::optional<std::uint32_t> stage_element(const std::vector<LaidOut>& elements, std::string_view text);
}  // namespace testing

}  // namespace kivra::playground
