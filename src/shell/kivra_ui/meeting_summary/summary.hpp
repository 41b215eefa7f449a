#pragma once
// A meeting's summary, stored as text in a small Markdown subset: parsed into headings, list
// items and paragraphs, shown as a card, or cut to the one line a capsule shows. No mark is ever
// shown as it was typed.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::meeting_summary {

struct Heading {
  std::string text;
  friend bool operator==(const Heading&, const Heading&) = default;
};
struct Item {
  std::string marker;  // "•", or the number with a full stop
  std::string text;
  std::uint8_t indent = 0;  // 0 to 3
  friend bool operator==(const Item&, const Item&) = default;
};
struct Paragraph {
  std::string text;
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
using SummaryBlock = std::variant<Heading, Item, Paragraph>;

// The text without "**", "__" and backquotes.
std::string clean_inline(std::string_view text);
std::vector<SummaryBlock> parse_summary(std::string_view text);
// The first paragraph that is not a lone em dash, else the first heading or item, else "".
std::string first_line(std::string_view text);
// The text of the first plain paragraph that is not a lone em dash (headings and items are not
// paragraphs), else "".
std::string first_paragraph(std::string_view text);
// The card. `label` is the heading shown above it, if any: a first heading of the text that only
// repeats it (or the English "Summary" an agent writes in any language) is left out, so that the
// page does not say it twice.
kivra::el::El summary_view(const ViewContext& context, std::string_view text, bool dark, std::string_view label = {});

}  // namespace tavrin::kivra_ui::meeting_summary
