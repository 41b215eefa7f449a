#include "platform/xkb_layouts.hpp"

#include <array>
#include <optional>

#include "base/file.hpp"

namespace platform::xkb {

namespace {

// The catalogue's five predefined entities; the descriptions use no others.
std::string unescape(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool replaced = false;
    if (text.front() == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.starts_with(entity)) {
          out += character;
          text.remove_prefix(entity.size());
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// The text of the first element `tag` in `block` at or after `from`, with where it ends.
std::optional<std::pair<std::string, std::size_t>> element(std::string_view block, std::string_view tag,
                                                            std::size_t from) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = block.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const auto body = start + open.size();
  const auto end = block.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{unescape(block.substr(body, end - body)), end + close.size()};
}

}  // namespace

std::map<std::string, std::string> layout_names_by_description(std::string_view catalogue) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (true) {
    const auto start = catalogue.find("<layout>", at);
    if (start == std::string_view::npos) break;
    const auto end = catalogue.find("</layout>", start);
    if (end == std::string_view::npos) break;
    const std::string_view block = catalogue.substr(start, end - start);
    at = end;
    // The layout's own name comes first; the variants' names follow inside their list.
    const auto name = element(block, "name", 0);
    if (!name || name->first.empty()) continue;
    for (std::size_t from = 0; auto description = element(block, "description", from);) {
      out.emplace(description->first, name->first);
      from = description->second;
    }
  }
  return out;
}

std::map<std::string, std::string> layout_names_by_description() {
  std::map<std::string, std::string> out;
  for (const char* path : {"/usr/share/X11/xkb/rules/evdev.xml", "/usr/share/X11/xkb/rules/evdev.extras.xml"}) {
    auto text = base::file::read_regular_file(path);
    if (!text) continue;
    out.merge(layout_names_by_description(*text));
  }
  return out;
}

}  // namespace platform::xkb
