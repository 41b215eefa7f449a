#pragma once
// Links of the app's URL scheme that open the window on a pane ("tavrin://settings/history") or
// on the Labs page ("tavrin://labs/copy-only?category=output"), and the small URL reading that
// the settings and story links share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline window::deep_link {

// The longest link the window opens, in bytes.
inline constexpr std::size_t MAX_LINK = 2048;

// A link split as a URL of the form "scheme://host/path?query#fragment"; the parts are not
// decoded. None when the text is not such a URL.
struct UrlParts {
  std::string_view scheme;
  std::string_view host;
  std::string_view path;
  std::string_view query;
};
std::optional<UrlParts> split_url(std::string_view link);
// Percent-decodes the text; a "%" without two hex digits stays as it is.
std::string percent_decoded(std::string_view text);
// The query's key and value pairs in order, both decoded ("+" is a blank, as in a form).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// What a link of the scheme says to the settings window.
struct NotSettingsLink {};
struct InvalidLink {
  std::string error;
};
struct PaneLink {
  std::string pane;
};
using SettingsLink = std::variant<NotSettingsLink, InvalidLink, PaneLink, labs::LabsLink>;

// Reads a settings or Labs link of `scheme`. A longer link than MAX_LINK, another scheme or host,
// or a text that is no URL is not a settings link, so that it can be read as a story link.
SettingsLink parse(std::string_view link, std::string_view scheme = "tavrin");

// The section numbers of the words a settings link names: dictation 0, meetings 1, annotate 2,
// history 3, general 4 (whole words, case-sensitive).
std::optional<std::uint8_t> section_of(std::string_view pane);
// The word of a section number, as `section_of` reads it; none for a page no word names (Labs).
std::optional<std::string_view> section_name(std::uint8_t section);

// Opens a pane or Labs link: a pane link shows the Dictation target and then selects the pane it
// names, or only shows Dictation, with a warning, when it names none this window shows. Other
// results are not opened.
void apply(DesktopWindowState& state, const SettingsLink& link, kivra::el::tx::Tx& tx);

}  // namespace tavrin::kivra_ui::window::deep_link
