// The overlays' handlers that the main window's tests do not reach: the screenshot editor's
// panel, placed over the display and dragged by its toolbar.

#include <gtest/gtest.h>

#include <optional>

#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/view.hpp"

namespace tavrin::kivra_ui::overlay_handlers_test {
namespace {

namespace editor = screenshot_thumbnail::editor;

editor::EditorState editor_over(editor::Point area, std::optional<std::pair<std::uint32_t, std::uint32_t>> shot, float scale = 1) {
  editor::EditorState state;
  state.area = area;
  if (shot) {
    editor::DecodedShot decoded;
    decoded.width = shot->first;
    decoded.height = shot->second;
    decoded.scale = scale;
    state.shot = decoded;
  }
  return state;
}

// The panel is the shot plus its frame and toolbar, centred, at least 560 wide; a drag of its
// toolbar moves it from where it stood, flush with any edge it is pushed past.
TEST(EditorPanel, ThePanelIsCentredAroundTheShotAndADragKeepsItOnTheDisplay) {
  struct Case {
    const char* name;
    editor::Point area;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shot;
    float width, height, x, y;
  };
  const Case cases[] = {
      {"a 1000 x 500 shot on 1440 x 900", {1440, 900}, std::pair{1000U, 500U}, 1016, 556, 212, 172},
      {"a display smaller than the panel", {500, 50}, std::pair{1000U, 500U}, 560, 57, 0, 0},
      {"no picture", {1440, 900}, std::nullopt, 560, 57, 440, 421.5F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto l = editor::layout(editor_over(c.area, c.shot));
    EXPECT_EQ(l.panel_width, c.width);
    EXPECT_EQ(l.panel_height, c.height);
    EXPECT_EQ(l.panel.x, c.x);
    EXPECT_EQ(l.panel.y, c.y);
  }

  struct Drag {
    const char* name;
    float dx, dy;
    float x, y;
  };
  const Drag drags[] = {
      {"within the display", -100, 50, 112, 222},
      {"past the left and top edges", -5000, -5000, 0, 0},
      {"past the right and bottom edges", 5000, 5000, 1440 - 1016, 900 - 556},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    auto state = editor_over({1440, 900}, std::pair{1000U, 500U});
    kivra::el::Drag drag;
    drag.phase = kivra::el::Drag::Down;
    kivra::el::tx::Tx down;
    editor::drag_panel(state, drag, down);
    EXPECT_EQ(state.panel_anchor.x, 212);
    EXPECT_EQ(state.panel_anchor.y, 172);
    drag.phase = kivra::el::Drag::Move;
    drag.dx = d.dx;
    drag.dy = d.dy;
    kivra::el::tx::Tx move;
    editor::drag_panel(state, drag, move);
    const auto l = editor::layout(state);
    EXPECT_EQ(l.panel.x, d.x);
    EXPECT_EQ(l.panel.y, d.y);
    EXPECT_TRUE(move.instant) << "the panel follows the pointer without motion";
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::overlay_handlers_test
