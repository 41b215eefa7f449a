#pragma once
// One row of the meetings list: a leading app tile, the title with its time at the trailing end,
// and a meta line; under the pointer the row's actions take the time's place. The caller decides
// every text; pressing the row, or starting a drag on it, selects its meeting.

#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/render/color.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra::text::icon {
struct Icon;
}
namespace tavrin::kivra_ui::meetings_host {
struct MeetingListItem;
}

namespace tavrin::kivra_ui::meetings {

struct EntryRow {
  std::string key;
  std::string title;
  std::string meta;  // may be empty
  std::string time;  // may be empty
  std::vector<kivra::el::El> hover;  // shown in the time's place while the row is hovered
  std::optional<kivra::color::Color> meta_color;
  bool selected = false;
};

struct EntryIcon {
  const kivra::text::icon::Icon* glyph = nullptr;
  kivra::color::Color fill;
  kivra::color::Color tint;
};

kivra::el::El entry_row(const kivra_kit::kit::Kit& theme, EntryRow row, std::optional<EntryIcon> icon, std::string meeting_id);

// The item's tile: the mark of the call app its app name belongs to, else a microphone for an
// in-person recording or a handset for any other meeting, in that kind's tile colours.
EntryIcon meeting_icon(const meetings_host::MeetingListItem& item, bool dark);

}  // namespace tavrin::kivra_ui::meetings
