#pragma once
// Links of the app's URL scheme that open the window on a settings section
// ("tavrin://settings/history") or on a Labs feature ("tavrin://labs/copy-only").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/module_error.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::deep_link {

struct SettingsLink {
  std::string pane;
};
struct LabsLink {
  std::string feature;
};
using Link = std::variant<SettingsLink, LabsLink>;

// A link this app does not open; the reason is for the log.
enum class ErrorKind : std::uint8_t { invalid };
using Error = base::ModuleError<ErrorKind>;

// Parses a link of at most 2,048 bytes with the host "settings" or "labs"; the path is
// percent-decoded. "the link names no settings pane", "the link isn't valid UTF-8", or another
// reason when it is not such a link.
std::expected<Link, Error> parse_link(std::string_view link);

// The section numbers of the words a settings link names: dictation 0, meetings 1, annotate 2,
// history 3, general 4 (whole words, case-sensitive).
std::optional<std::uint8_t> section_of(std::string_view pane);
// The word of a section number, as `section_of` reads it; none for a page no word names (Labs).
std::optional<std::string_view> section_name(std::uint8_t section);

// Takes the window to the section the link names, or to section 0 with a warning when it names
// none this window shows; a Labs link goes to the Labs page.
void open_settings_link(DesktopWindowState& state, const Link& link, FrameOutput& frame);

}  // namespace tavrin::kivra_ui::deep_link
