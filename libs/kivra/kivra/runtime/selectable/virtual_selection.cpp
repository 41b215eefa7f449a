#include "kivra/runtime/selectable/virtual_selection.hpp"

#include "base/unicode_text.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/commit/flatten.hpp"
#include "kivra/runtime/selectable/units.hpp"

namespace kivra::runtime::selectable::virtual_selection {

namespace {

struct Walk {
  std::string_view list;
  std::string_view row;
  std::uint64_t row_index = 0;
  std::uint64_t ordinal = 0;
  Texts& texts;
  Formatters& formatters;

  void visit(const el::El& e, const std::string& full, const std::string& path, const std::optional<std::string>& inherited_root,
             bool inherited_disabled) {
    const bool disabled = inherited_disabled || e.not_selectable;
    const std::optional<std::string> root = e.selection_root ? std::optional<std::string>(full) : inherited_root;
    const auto* rare = e.handlers && e.handlers->rare ? e.handlers->rare.get() : nullptr;
    if (!disabled && rare != nullptr && rare->copy_format) formatters.emplace_back(full, rare->copy_format);
    bool contributed = false;
    if (!disabled && !e.input && e.text_part && e.text_part->selectable && !e.text_part->concealed) {
      auto piece = std::make_shared<OffscreenText>();
      piece->text = *e.text_part;
      piece->text.apply_case();
      piece->list = list;
      piece->row = row;
      piece->path = path;
      piece->full_path = full;
      piece->key = e.key_text;
      piece->root = root;
      piece->row_index = row_index;
      piece->ordinal = ordinal++;
      texts.push_back(std::move(piece));
      contributed = true;
    }
    // A flex row lays its children side by side; other display modes count as stacked.
    const auto direction = e.style.direction();
    const bool horizontal = e.style.display() == kivra_layout::style::Display::Flex &&
                            (direction == kivra_layout::style::Direction::Row ||
                             direction == kivra_layout::style::Direction::RowReverse);
    std::size_t i = 0;
    const auto child = [&](const el::El& c) {
      const std::size_t before = texts.size();
      visit(c, flatten::node_path(full, c.key_text, i), flatten::node_path(path, c.key_text, i), root, disabled);
      if (texts.size() > before) {
        if (contributed) texts[before]->row_break = horizontal;
        contributed = true;
      }
      ++i;
    };
    if (e.memo_shared) {
      for (const el::El& c : e.memo_shared->children) child(c);
    }
    for (const el::El& c : e.kids) child(c);
  }
};

}  // namespace

std::string VirtualEnd::full_path() const {
  if (path.empty()) return list + "/" + row;
  return list + "/" + row + "/" + path;
}

void collect_virtual_row_selection(const el::El& row, std::string_view list, std::string_view row_key,
                                   std::uint64_t row_index, const std::optional<std::string>& root, bool disabled,
                                   Texts& texts, Formatters& formatters) {
  Walk walk{list, row_key, row_index, 0, texts, formatters};
  walk.visit(row, std::string(list) + "/" + std::string(row_key), std::string(), root, disabled);
}

bool push_capped(std::string& out, std::string_view text, std::optional<char> separator, std::uint64_t cap) {
  if (separator) {
    if (out.size() + 1 > cap) return true;
    out.push_back(*separator);
  }
  if (out.size() + text.size() <= cap) {
    out.append(text);
    return false;
  }
  const std::size_t room = out.size() >= cap ? 0 : static_cast<std::size_t>(cap - out.size());
  out.append(text.substr(0, base::unicode::floor_char_boundary(text, room)));
  return true;
}

std::string relative_key(std::string_view full, std::optional<std::string_view> prefix) {
  if (!prefix) return std::string(full);
  if (full == *prefix) return {};
  if (full.size() > prefix->size() && full.starts_with(*prefix) && full[prefix->size()] == '/') {
    return std::string(full.substr(prefix->size() + 1));
  }
  return std::string(full);
}

text_selection::SelectedText offscreen_piece(const OffscreenText& piece, std::uint64_t start, std::uint64_t end,
                                             std::optional<std::string_view> prefix) {
  text_selection::SelectedText out;
  out.key = relative_key(piece.full_path, prefix);
  out.text = piece.text.copy_slice(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)).value_or(std::string());
  out.own_key = piece.key;
  out.start = start;
  out.end = end;
  out.len = piece.text.text.size();
  const auto& uncopied = piece.text.extras ? piece.text.extras->uncopied : std::vector<el::text_spec::ByteRange>{};
  const Range bounds = uncopied.empty() ? Range{0, out.len} : trim_uncopied(uncopied, 0, out.len);
  out.whole = start < end && out.len > 0 && start <= bounds.first && end >= bounds.second;
  return out;
}

bool RowCopy::append(const OffscreenText& piece, std::uint64_t start, std::uint64_t end, bool first_of_row) {
  text_selection::SelectedText made = offscreen_piece(piece, start, end, prefix);
  const std::string text = made.text;
  std::string& out = selection.text;
  std::optional<char> separator;
  if (!selection.pieces.empty()) {
    if (piece.row_break && !first_of_row) {
      separator = '\t';
    } else if (out.empty() || out.back() != '\n') {
      separator = '\n';
    }
  }
  capped = push_capped(out, text, separator, kCopyTextCap);
  selection.pieces.push_back(std::move(made));
  return !capped;
}

bool RowCopy::append_text(text_selection::SelectedText piece, std::string_view text, bool side_by_side) {
  std::string& out = selection.text;
  std::optional<char> separator;
  if (!selection.pieces.empty()) {
    if (side_by_side) {
      separator = '\t';
    } else if (out.empty() || out.back() != '\n') {
      separator = '\n';
    }
  }
  capped = push_capped(out, text, separator, kCopyTextCap);
  selection.pieces.push_back(std::move(piece));
  return !capped;
}

}  // namespace kivra::runtime::selectable::virtual_selection
