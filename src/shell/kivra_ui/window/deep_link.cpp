#include "kivra_ui/window/deep_link.hpp"

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "kivra/el/tx.hpp"

namespace tavrin::kivra_ui::deep_link {

namespace {

constexpr std::string_view kSections[] = {"dictation", "meetings", "annotate", "history", "general"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view link) {
  const std::size_t colon = link.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = link.substr(0, colon);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z') && !(scheme[0] >= 'A' && scheme[0] <= 'Z')) return std::nullopt;
  for (const char c : scheme) {
    if (!is_scheme_char(c)) return std::nullopt;
  }
  UrlParts parts{.scheme = scheme, .host = {}, .path = {}, .query = {}};
  std::string_view rest = link.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    parts.host = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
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

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view part) {
    std::string spaced(part);
    for (char& c : spaced) {
      if (c == '+') c = ' ';
    }
    return percent_decoded(spaced);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    pairs.emplace_back(decode(pair.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1)));
  }
  return pairs;
}

SettingsLink parse(std::string_view link, std::string_view scheme) {
  if (link.size() > MAX_LINK) return NotSettingsLink{};
  const auto parts = split_url(link);
  if (!parts || parts->scheme != scheme || (parts->host != "settings" && parts->host != "labs")) {
    return NotSettingsLink{};
  }
  const std::string decoded = percent_decoded(parts->path);
  if (!base::unicode::is_valid_utf8(decoded)) return InvalidLink{"the link isn't valid UTF-8"};
  const std::string_view path = trim_slashes(decoded);
  if (parts->host == "labs") {
    labs::LabsLink labs_link;
    if (!path.empty()) labs_link.feature = std::string(path);
    for (auto& [key, value] : query_pairs(parts->query)) {
      if (key == "category" && !value.empty()) {
        labs_link.category = base::unicode::ascii_lower(value);
      } else if (key == "search" && !base::unicode::trim(value).empty()) {
        labs_link.search = std::move(value);
      } else if (key == "tab") {
        labs_link.tab = base::unicode::equals_ignoring_ascii_case(value, "on");
      }
    }
    return labs_link;
  }
  if (path.empty()) return InvalidLink{"the link names no settings pane"};
  return PaneLink{std::string(path)};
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

void apply(DesktopWindowState& state, const SettingsLink& link, kivra::el::tx::Tx& tx) {
  if (const auto* labs_link = std::get_if<labs::LabsLink>(&link)) {
    labs::apply_link(state, *labs_link, tx);
    return;
  }
  const auto* pane_link = std::get_if<PaneLink>(&link);
  if (pane_link == nullptr) return;
  state.show_pane(PaneTarget{PaneTarget::Kind::dictation, std::nullopt}, tx);
  const auto section = section_of(pane_link->pane);
  if (section && (*section != 1 || state.meetings_shown)) {
    state.select_pane(static_cast<Pane>(*section), tx);
    return;
  }
  BASE_WARN("tavrin::kivra_ui::deep_link", "a settings link named no pane this Tavrin shows", {"pane", pane_link->pane});
}

}  // namespace tavrin::kivra_ui::deep_link
