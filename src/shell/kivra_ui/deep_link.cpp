#include "kivra_ui/deep_link.hpp"

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "kivra_ui/labs.hpp"

namespace tavrin::kivra_ui::deep_link {

namespace {

constexpr std::size_t kMaxLink = 2048;
constexpr std::string_view kSections[] = {"dictation", "meetings", "annotate", "history", "general"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::expected<Link, Error> parse_link(std::string_view link) {
  if (link.size() > kMaxLink) return std::unexpected(Error(ErrorKind::invalid, "the link is too long"));
  constexpr std::string_view kScheme = "tavrin://";
  if (!link.starts_with(kScheme)) return std::unexpected(Error(ErrorKind::invalid, "the link isn't a Tavrin link"));
  const std::string_view rest = link.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string decoded = percent_decoded(path);
  if (!base::unicode::is_valid_utf8(decoded)) {
    return std::unexpected(Error(ErrorKind::invalid, "the link isn't valid UTF-8"));
  }
  if (host == "settings") {
    if (decoded.empty()) return std::unexpected(Error(ErrorKind::invalid, "the link names no settings pane"));
    return SettingsLink{decoded};
  }
  if (host == "labs") return LabsLink{decoded};
  return std::unexpected(Error(ErrorKind::invalid, "the link names neither settings nor labs"));
}

std::optional<std::uint8_t> section_of(std::string_view pane) {
  for (std::size_t i = 0; i < std::size(kSections); ++i) {
    if (kSections[i] == pane) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> section_name(std::uint8_t section) {
  if (section >= std::size(kSections)) return std::nullopt;
  return kSections[section];
}

void open_settings_link(DesktopWindowState& state, const Link& link, FrameOutput& frame) {
  if (const auto* labs_link = std::get_if<LabsLink>(&link)) {
    labs::open_labs_link(state, labs_link->feature, frame);
    return;
  }
  const std::string& pane = std::get<SettingsLink>(link).pane;
  const auto section = section_of(pane);
  const WindowAction first_section{std::uint8_t{0}};
  if (section && (*section != 1 || state.meetings_shown)) {
    state.apply_labs_action(first_section, frame);
    state.commit_settings_edit(*section, frame);
    return;
  }
  BASE_WARN("tavrin::kivra_ui::deep_link", "a settings link named no pane this Tavrin shows", {"pane", pane});
  state.apply_labs_action(first_section, frame);
}

}  // namespace tavrin::kivra_ui::deep_link
