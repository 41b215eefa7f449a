#include "kivra_ui/meeting_summary/summary.hpp"

#include <optional>
#include <utility>

#include "base/unicode_text.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::meeting_summary {

namespace {

namespace el = kivra::el;
using el::El;

void erase_all(std::string& text, std::string_view mark) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The heading's text when the line starts with 1 to 6 "#" and a space.
std::optional<std::string_view> heading_text(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') return std::nullopt;
  return line.substr(hashes + 1);
}

// The marker and the text after the two-byte delimiter of a bullet or numbered line.
std::optional<std::pair<std::string, std::string_view>> item_parts(std::string_view line) {
  if (line.size() > 1 && (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) {
    return std::pair(std::string("\u2022"), line.substr(2));
  }
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[digits])) ++digits;
  if (digits == 0 || digits + 2 >= line.size() + 0 || (line[digits] != '.' && line[digits] != ')') || line[digits + 1] != ' ') {
    return std::nullopt;
  }
  if (digits + 2 >= line.size()) return std::nullopt;
  return std::pair(std::string(line.substr(0, digits)) + ".", line.substr(digits + 2));
}

std::uint8_t indent_of(std::string_view raw) {
  std::size_t spaces = 0;
  while (spaces < raw.size() && (raw[spaces] == ' ' || raw[spaces] == '\t')) ++spaces;
  return spaces < 6 ? static_cast<std::uint8_t>(spaces / 2) : 3;
}

void flush_paragraph(std::vector<std::string>& pending, std::vector<SummaryBlock>& blocks) {
  if (pending.empty()) return;
  std::string joined;
  for (const auto& line : pending) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  blocks.emplace_back(Paragraph{clean_inline(joined)});
  pending.clear();
}

}  // namespace

std::string clean_inline(std::string_view text) {
  std::string out(text);
  erase_all(out, "**");
  erase_all(out, "__");
  erase_all(out, "`");
  return out;
}

std::vector<SummaryBlock> parse_summary(std::string_view text) {
  std::vector<SummaryBlock> blocks;
  std::vector<std::string> pending;
  while (!text.empty() || !pending.empty()) {
    if (text.empty()) break;
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = base::unicode::trim(raw);
    if (line.empty()) {
      flush_paragraph(pending, blocks);
    } else if (auto heading = heading_text(line)) {
      flush_paragraph(pending, blocks);
      blocks.emplace_back(Heading{clean_inline(base::unicode::trim(*heading))});
    } else if (auto item = item_parts(line)) {
      std::string_view rest = item->second;
      for (std::string_view box : {"[ ] ", "[x] ", "[X] "}) {
        if (rest.starts_with(box)) {
          rest.remove_prefix(box.size());
          break;
        }
      }
      flush_paragraph(pending, blocks);
      blocks.emplace_back(Item{std::move(item->first), clean_inline(base::unicode::trim(rest)), indent_of(raw)});
    } else {
      pending.emplace_back(line);
    }
  }
  flush_paragraph(pending, blocks);
  return blocks;
}

namespace {

std::optional<std::string> paragraph_of(const std::vector<SummaryBlock>& blocks) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block); paragraph && paragraph->text != "\u2014") return paragraph->text;
  }
  return std::nullopt;
}

}  // namespace

std::string first_paragraph(std::string_view text) { return paragraph_of(parse_summary(text)).value_or(""); }

std::string first_line(std::string_view text) {
  const auto blocks = parse_summary(text);
  if (auto paragraph = paragraph_of(blocks)) return std::move(*paragraph);
  for (const auto& block : blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) return heading->text;
    if (const auto* item = std::get_if<Item>(&block)) return item->text;
  }
  return {};
}

El summary_view(const ViewContext& context, std::string_view text, bool dark, std::string_view label) {
  const auto& kit = context.theme;
  constexpr kivra::color::Color kAccent{0.6724F, 0.3613F, 0.0685F, 1.0F};
  const kivra::color::Color fill = dark ? kivra::color::Color{0.6724F, 0.3613F, 0.0685F, 0.09F}
                                        : kivra::color::Color{0.9387F, 0.9047F, 0.8228F, 1.0F};
  El content = el::group().key("summary-content").column().w_full().gap(6).pt(10).pb(10).pl(14).pr(12);
  auto blocks = parse_summary(text);
  if (!label.empty() && !blocks.empty()) {
    if (const auto* heading = std::get_if<Heading>(&blocks.front())) {
      std::string_view said = base::unicode::trim(heading->text);
      if (said.ends_with(':')) said.remove_suffix(1);
      if (base::unicode::to_lower(said) == base::unicode::to_lower(label) || base::unicode::equals_ignoring_ascii_case(said, "Summary")) {
        blocks.erase(blocks.begin());
      }
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string key = "summary" + std::to_string(i);
    if (const auto* heading = std::get_if<Heading>(&blocks[i])) {
      content = std::move(content).child(
          el::text(heading->text).key(key).font(kit.text_large_strong).color(kit.text_base).wrap().pt(i == 0 ? 0 : 6));
    } else if (const auto* paragraph = std::get_if<Paragraph>(&blocks[i])) {
      content = std::move(content).child(el::text(paragraph->text).key(key).font(kit.text_body).color(kit.text_base).wrap());
    } else {
      const auto& item = std::get<Item>(blocks[i]);
      content = std::move(content).child(
          el::group().key(key).row().gap(8).pl(static_cast<float>(item.indent) * 16)
              .child(el::text(item.marker).key("marker").font(kit.text_body).color(kit.text_muted))
              .child(el::text(item.text).key("text").font(kit.text_body).color(kit.text_base).wrap().grow(1).min_w(0)));
    }
  }
  return el::group()
      .key("summary")
      .w_full()
      .radius(kit.radius_md)
      .bg(fill)
      .clip_soft(0)
      .child(el::group().key("summary-bar").w(3).h_full().absolute(0, 0).bg(kAccent))
      .child(std::move(content));
}

}  // namespace tavrin::kivra_ui::meeting_summary
