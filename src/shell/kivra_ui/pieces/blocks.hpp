#pragma once
// Small view pieces the main window's pages share: a notice card with a title and a detail, a
// caption, a label behind a check mark, the app's brand badge, and the colours of a meeting's app
// tile. Each is a pure function of its inputs.

#include <cstdint>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/render/color.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// A notice card keyed `id`: `title` over a wrapping `detail`, in the notice colours.
kivra::el::El title_detail(const ViewContext& context, std::string id, std::string title, std::string detail);
// A small section label keyed `id`, muted.
kivra::el::El caption_text(const ViewContext& context, std::string id, std::string text);
// A confirmation such as "Allowed" or "Signed in": a check (not read aloud) and the text, in the
// success colour.
kivra::el::El label_with_check(const ViewContext& context, std::string id, std::string text);

// The app's mark at `size` points, keyed "brand-mark".
kivra::el::El brand_mark(float size);

// The navigation's marks of the Meetings and Dictation history panes (also their empty states').
extern const kivra::text::icon::Icon kPaneMeetings;
extern const kivra::text::icon::Icon kPaneHistory;
// The mark on its dark green badge of `size` points; read as nothing.
kivra::el::El brand_badge(float size);

// The colours of a meeting's app tile; the empty slot is always transparent.
struct TileColors {
  kivra::color::Color background;
  kivra::color::Color empty;
  kivra::color::Color foreground;
};
// `app` is the meeting app's code (0 Zoom, 1 Google Meet, 2 Microsoft Teams, 3 Slack, 4 Webex);
// any other code is a meeting without a known app, told apart by `in_person`.
TileColors meeting_app_colors(bool dark, std::uint8_t app, bool in_person);

}  // namespace tavrin::kivra_ui::pieces
