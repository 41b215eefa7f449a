#include "kivra/runtime/selectable/virtual_selection.hpp"

#include <utility>

#include "base/unicode_text.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/selectable/units.hpp"

namespace kivra::runtime::selectable::virtual_selection {

namespace {

struct Walk {
  RowSink& sink;
  std::uint64_t ordinal = 0;
  // The row break of the next text met: set by a parent that already contributed when it turns
  // to a later child, and taken by the first text of that child's subtree.
  bool next_break = false;
  bool stopped = false;

  // Whether the element's subtree contributed a text.
  bool visit(const el::El& e, const std::string& full, const std::string& path, const std::optional<std::string>& inherited_root,
             bool inherited_disabled) {
    const bool disabled = inherited_disabled || e.not_selectable;
    const std::optional<std::string> root = e.selection_root ? std::optional<std::string>(full) : inherited_root;
    const auto* rare = e.handlers && e.handlers->rare ? e.handlers->rare.get() : nullptr;
    if (!disabled && rare != nullptr && rare->copy_format) sink.formatter(full, rare->copy_format);
    bool contributed = false;
    if (!disabled && !e.input && e.text_part && e.text_part->selectable && !e.text_part->concealed) {
      const bool row_break = std::exchange(next_break, false);
      if (!sink.text(*e.text_part, e, full, path, root, ordinal++, row_break)) {
        stopped = true;
        return true;
      }
      contributed = true;
    }
    // A flex row lays its children side by side; other display modes count as stacked.
    const auto direction = e.style.direction();
    const bool horizontal = e.style.display() == kivra_layout::style::Display::Flex &&
                            (direction == kivra_layout::style::Direction::Row ||
                             direction == kivra_layout::style::Direction::RowReverse);
    std::size_t i = 0;
    const auto child = [&](const el::El& c) {
      if (stopped) return;
      // Before this element contributed, a break waiting from above still goes to its first text.
      if (contributed) next_break = horizontal;
      if (visit(c, flatten::node_path(full, c.key_text, i), flatten::node_path(path, c.key_text, i), root, disabled)) {
        contributed = true;
      }
      ++i;
    };
    if (e.memo_shared) {
      for (const el::El& c : e.memo_shared->children) child(c);
    }
    for (const el::El& c : e.kids) child(c);
    return contributed;
  }
};

// Copies each text out of the row, as a held or built piece.
struct Collect final : RowSink {
  std::string_view list;
  std::string_view row;
  std::uint64_t row_index = 0;
  Texts& texts;
  Formatters& formatters;

  Collect(std::string_view l, std::string_view r, std::uint64_t index, Texts& t, Formatters& f)
      : list(l), row(r), row_index(index), texts(t), formatters(f) {}
  void formatter(const std::string& full_path, const el::virtual_list::CopyFormatter& format) override {
    formatters.emplace_back(full_path, format);
  }
  bool text(const el::text_spec::TextSpec& text, const el::El& element, const std::string& full_path, const std::string& path,
            const std::optional<std::string>& root, std::uint64_t ordinal, bool row_break) override {
    auto piece = std::make_shared<OffscreenText>();
    piece->text = text;
    piece->text.apply_case();
    piece->list = list;
    piece->row = row;
    piece->path = path;
    piece->full_path = full_path;
    piece->key = element.key_text;
    piece->root = root;
    piece->row_index = row_index;
    piece->ordinal = ordinal;
    piece->row_break = row_break;
    texts.push_back(std::move(piece));
    return true;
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
  Collect collect(list, row_key, row_index, texts, formatters);
  walk_virtual_row(row, list, row_key, root, disabled, collect);
}

void walk_virtual_row(const el::El& row, std::string_view list, std::string_view row_key,
                      const std::optional<std::string>& root, bool disabled, RowSink& sink) {
  Walk walk{sink};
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
  if (!keep_pieces) {
    const auto text = piece.text.copy_slice(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    return append_joined(text ? std::string_view(*text) : std::string_view(), piece.row_break && !first_of_row);
  }
  text_selection::SelectedText made = offscreen_piece(piece, start, end, prefix);
  const bool more = append_joined(made.text, piece.row_break && !first_of_row);
  selection.pieces.push_back(std::move(made));
  return more;
}

bool RowCopy::append_joined(std::string_view text, bool tab) {
  std::string& out = selection.text;
  std::optional<char> separator;
  if (taken > 0) {
    if (tab) {
      separator = '\t';
    } else if (out.empty() || out.back() != '\n') {
      separator = '\n';
    }
  }
  ++taken;
  capped = push_capped(out, text, separator, kCopyTextCap);
  return !capped;
}

bool RowCopy::append_plain(const el::text_spec::TextSpec& text, bool row_break, bool first_of_row) {
  const auto length = static_cast<std::uint32_t>(text.text.size());
  const bool cased = text.letter_case == 0 || text.letter_case == 1;
  // Most texts copy whole as they read: no slice is made of them.
  if (!cased && !text.concealed && (!text.extras || text.extras->uncopied.empty())) {
    return append_joined(text.source_text(), row_break && !first_of_row);
  }
  std::optional<std::string> slice;
  if (cased) {
    el::text_spec::TextSpec cased = text;
    cased.apply_case();
    slice = cased.copy_slice(0, length);
  } else {
    slice = text.copy_slice(0, length);
  }
  return append_joined(slice ? std::string_view(*slice) : std::string_view(), row_break && !first_of_row);
}

bool RowCopy::append_text(text_selection::SelectedText piece, std::string_view text, bool side_by_side) {
  const bool more = append_joined(text, side_by_side);
  if (keep_pieces) selection.pieces.push_back(std::move(piece));
  return more;
}

}  // namespace kivra::runtime::selectable::virtual_selection
