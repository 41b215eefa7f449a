// The formatting rules of the editor: toggling, setting and removing marks, the marks in force
// at the selection, blocks and list levels, normalising the mark list and the model's invariants.

#include <algorithm>
#include <array>
#include <tuple>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit {

using model::Block;
using model::Mark;
using model::MarkRange;

namespace {

bool by_range(const MarkRange& a, const MarkRange& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Whether a range of the mark's kind counts as covering start..end for toggling.
bool covers_for_toggle(const MarkRange& r, const Mark& m, std::size_t start, std::size_t end) {
  if (r.mark.tag != m.tag || r.start > start || r.end < end) return false;
  if (m.tag == Mark::Link) return m.value.empty() || r.mark.value == m.value;
  if (m.tag == Mark::Pill) return r.mark.value == m.value;
  return true;
}

// Puts `m` in place of the first mark of its kind in `list`, or appends it.
void put_mark(std::vector<Mark>& list, Mark m) {
  const auto same_kind = std::find_if(list.begin(), list.end(), [&](const Mark& x) { return x.tag == m.tag; });
  if (same_kind == list.end()) {
    list.push_back(std::move(m));
  } else {
    *same_kind = std::move(m);
  }
}

}  // namespace

template <class Edit>
void TextEdit::as_change(Edit&& edit) {
  break_history_group();
  std::optional<history::Snapshot> before;
  if (recording_) before = snapshot_now();
  edit();
  record_change(std::move(before), false);
}

Range TextEdit::selected_lines() const {
  const auto [start, end] = range();
  const std::size_t first = line_of_byte(start);
  std::size_t last = line_of_byte(end);
  // A selection that ends at the start of a line does not reach into that line.
  if (start < end && text()[end - 1] == '\n') last = line_of_byte(end - 1);
  return {first, std::max(first, last)};
}

std::vector<Mark> TextEdit::inherited_marks(std::size_t p) const {
  std::vector<Mark> out;
  if (marks_.empty()) return out;
  p = std::min(p, text().size());
  if (has_code_block() && block_of_line(line_of_byte(p)).kind == Block::Code) return out;
  if (p == 0 || text()[p - 1] == '\n') return out;
  std::array<bool, 7> seen{};
  for (const MarkRange& r : marks_) {
    if (r.mark.tag == Mark::Pill || seen[r.mark.tag] || !(r.start < p && p <= r.end)) continue;
    seen[r.mark.tag] = true;
    out.push_back(r.mark);
  }
  return out;
}

std::vector<Mark> TextEdit::active_marks() const {
  const auto [start, end] = range();
  if (start == end) {
    if (block_of_line(line_of_byte(start)).kind == Block::Code) return {};
    if (pending_ && pending_->anchor == anchor_ && pending_->focus == focus_) return pending_->marks;
    return inherited_marks(start);
  }
  std::vector<Mark> out;
  for (const MarkRange& r : marks_) {
    if (r.start <= start && r.end >= end && std::find(out.begin(), out.end(), r.mark) == out.end()) out.push_back(r.mark);
  }
  return out;
}

void TextEdit::toggle_mark(Mark m) {
  if (secure_ || !mark_allowed(m.tag)) return;
  sync_invariants();
  const auto [start, end] = range();
  if (start == end) {
    if (m.tag == Mark::Pill || block_of_line(line_of_byte(start)).kind == Block::Code) return;
    std::vector<Mark> list = active_marks();
    const auto same_kind = std::find_if(list.begin(), list.end(), [&](const Mark& x) { return x.tag == m.tag; });
    if (same_kind == list.end()) {
      list.push_back(std::move(m));
    } else if (*same_kind == m || (m.tag == Mark::Link && m.value.empty())) {
      list.erase(same_kind);
    } else if (m.tag == Mark::Link) {
      *same_kind = std::move(m);
    }
    pending_ = PendingMarks{anchor_, focus_, std::move(list)};
    return;
  }
  const bool covered = std::any_of(marks_.begin(), marks_.end(),
                                   [&](const MarkRange& r) { return covers_for_toggle(r, m, start, end); });
  covered ? remove_mark(std::move(m)) : set_mark(std::move(m));
}

void TextEdit::set_mark(Mark m) {
  if (secure_ || !mark_allowed(m.tag)) return;
  sync_invariants();
  const auto [start, end] = range();
  if (start == end) {
    if (m.tag == Mark::Pill || block_of_line(line_of_byte(start)).kind == Block::Code) return;
    std::vector<Mark> list = active_marks();
    put_mark(list, std::move(m));
    pending_ = PendingMarks{anchor_, focus_, std::move(list)};
    return;
  }
  as_change([&] {
    if (m.tag == Mark::Pill) {
      std::erase_if(marks_, [&](const MarkRange& r) { return r.mark.tag == Mark::Pill && r.start < end && start < r.end; });
    }
    // Last in the list, a new link wins over older ones where they overlap.
    marks_.push_back({std::move(m), start, end});
    pending_.reset();
    normalize_marks();
  });
}

void TextEdit::remove_mark(Mark m) {
  if (secure_) return;
  sync_invariants();
  const auto [start, end] = range();
  if (start == end) {
    std::vector<Mark> list = active_marks();
    std::erase_if(list, [&](const Mark& x) { return x.tag == m.tag; });
    pending_ = PendingMarks{anchor_, focus_, std::move(list)};
    return;
  }
  as_change([&] {
    std::vector<MarkRange> kept;
    for (MarkRange& r : marks_) {
      if (r.mark.tag != m.tag || !(r.start < end && start < r.end)) {
        kept.push_back(std::move(r));
        continue;
      }
      if (r.mark.tag == Mark::Pill) continue;
      if (r.start < start) kept.push_back({r.mark, r.start, start});
      if (r.end > end) kept.push_back({r.mark, end, r.end});
    }
    marks_ = std::move(kept);
    pending_.reset();
    normalize_marks();
  });
}

Block TextEdit::active_block() const { return block_of_line(selected_lines().first); }

bool TextEdit::selection_in_list() const {
  const auto [first, last] = selected_lines();
  for (std::size_t line = first; line <= last && line < blocks_.size(); ++line) {
    if (blocks_[line].is_list()) return true;
  }
  return false;
}

void TextEdit::set_block(Block b) {
  if (secure_ || line_mode_ == LineMode::SingleLine) return;
  if (allowed_blocks_ && !((*allowed_blocks_ >> b.kind) & 1U)) return;
  b.level = b.is_list() ? std::min<std::uint8_t>(b.level, 3) : 0;
  sync_invariants();
  as_change([&] {
    const auto [first, last] = selected_lines();
    for (std::size_t line = first; line <= last && line < blocks_.size(); ++line) blocks_[line] = b;
    if (b.kind == Block::Code) pending_.reset();
    normalize_marks();
  });
}

bool TextEdit::change_list_levels(int step) {
  if (secure_ || line_mode_ == LineMode::SingleLine) return false;
  sync_invariants();
  if (!selection_in_list()) return false;
  as_change([&] {
    const auto [first, last] = selected_lines();
    for (std::size_t line = first; line <= last && line < blocks_.size(); ++line) {
      Block& b = blocks_[line];
      if (b.is_list()) b.level = static_cast<std::uint8_t>(std::clamp(int{b.level} + step, 0, 3));
    }
  });
  return true;
}

bool TextEdit::indent_list() { return change_list_levels(1); }
bool TextEdit::outdent_list() { return change_list_levels(-1); }

// Whether the list already keeps every rule of normalisation, which a replacement mostly leaves
// it in: then normalising allocates nothing.
bool TextEdit::marks_normal() const {
  if (marks_.empty()) return true;
  if (has_code_block()) return false;
  const std::string_view t = text();
  std::array<const MarkRange*, 7> last{};
  const MarkRange* previous = nullptr;
  for (const MarkRange& r : marks_) {
    const auto inside_char = [&](std::size_t at) { return at < t.size() && !base::unicode::is_char_boundary(t, at); };
    if (!mark_allowed(r.mark.tag) || r.start >= r.end || r.end > t.size() || inside_char(r.start) || inside_char(r.end)) {
      return false;
    }
    if (previous != nullptr && std::tuple(previous->start, previous->end, previous->mark.tag) > std::tuple(r.start, r.end, r.mark.tag)) {
      return false;
    }
    if (const MarkRange* before = last[r.mark.tag]) {
      if (r.mark.tag == Mark::Link) {
        if (r.start < before->end || (r.start == before->end && r.mark == before->mark)) return false;
      } else if (r.mark.tag == Mark::Pill ? r.start < before->end : r.start <= before->end) {
        return false;
      }
    }
    if (r.mark.tag == Mark::Pill && t.substr(r.start, r.end - r.start).find('\n') != std::string_view::npos) return false;
    last[r.mark.tag] = &r;
    previous = &r;
  }
  return true;
}

void TextEdit::normalize_marks() {
  if (marks_normal()) return;
  const std::string_view t = text();
  if (allowed_marks_) std::erase_if(marks_, [&](const MarkRange& r) { return !mark_allowed(r.mark.tag); });
  for (MarkRange& r : marks_) {
    r.start = clamp_char_boundary(t, r.start);
    r.end = clamp_char_boundary(t, r.end);
  }
  std::erase_if(marks_, [&](const MarkRange& r) { return r.start >= r.end || r.end > t.size(); });

  // No mark covers a byte of a code line, its line feed included.
  if (std::any_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.kind == Block::Code; })) {
    std::vector<Range> code;
    std::size_t line_start = 0;
    for (std::size_t line = 0;; ++line) {
      const std::size_t feed = t.find('\n', line_start);
      const std::size_t span_end = feed == std::string_view::npos ? t.size() : feed + 1;
      if (block_of_line(line).kind == Block::Code) code.emplace_back(line_start, span_end);
      if (feed == std::string_view::npos) break;
      line_start = feed + 1;
    }
    std::vector<MarkRange> cut;
    for (MarkRange& r : marks_) {
      std::size_t pos = r.start;
      for (const Range& span : code) {
        if (span.second <= pos) continue;
        if (span.first >= r.end) break;
        if (span.first > pos) cut.push_back({r.mark, pos, span.first});
        pos = std::max(pos, span.second);
      }
      if (pos < r.end) cut.push_back({std::move(r.mark), pos, r.end});
    }
    marks_ = std::move(cut);
  }

  std::array<std::vector<MarkRange>, 7> groups;
  for (MarkRange& r : marks_) {
    if (r.start < r.end) groups[r.mark.tag].push_back(std::move(r));
  }
  std::vector<MarkRange> out;
  for (std::size_t tag = 0; tag < groups.size(); ++tag) {
    std::vector<MarkRange>& g = groups[tag];
    if (tag == Mark::Link) {
      std::vector<Range> pairs;
      for (const MarkRange& r : g) pairs.emplace_back(r.start, r.end);
      std::sort(pairs.begin(), pairs.end());
      bool overlap = false;
      for (std::size_t i = 1; i < pairs.size(); ++i) overlap |= pairs[i].first < pairs[i - 1].second;
      if (overlap) {
        // Later links win: each cuts the ones accepted before it.
        std::vector<MarkRange> accepted;
        for (MarkRange& r : g) {
          std::vector<MarkRange> next;
          for (MarkRange& a : accepted) {
            if (a.end <= r.start || a.start >= r.end) {
              next.push_back(std::move(a));
              continue;
            }
            if (a.start < r.start) next.push_back({a.mark, a.start, r.start});
            if (a.end > r.end) next.push_back({a.mark, r.end, a.end});
          }
          next.push_back(std::move(r));
          accepted = std::move(next);
        }
        g = std::move(accepted);
      }
      std::stable_sort(g.begin(), g.end(), by_range);
      std::vector<MarkRange> merged;
      for (MarkRange& r : g) {
        if (!merged.empty() && merged.back().mark == r.mark && r.start <= merged.back().end) {
          merged.back().end = std::max(merged.back().end, r.end);
        } else {
          merged.push_back(std::move(r));
        }
      }
      g = std::move(merged);
    } else if (tag == Mark::Pill) {
      std::stable_sort(g.begin(), g.end(), by_range);
      std::vector<MarkRange> kept;
      for (MarkRange& r : g) {
        const bool after_last = kept.empty() || r.start >= kept.back().end;
        if (after_last && t.substr(r.start, r.end - r.start).find('\n') == std::string_view::npos) {
          kept.push_back(std::move(r));
        }
      }
      g = std::move(kept);
    } else {
      std::stable_sort(g.begin(), g.end(), by_range);
      std::vector<MarkRange> merged;
      for (MarkRange& r : g) {
        if (!merged.empty() && r.start <= merged.back().end) {
          merged.back().end = std::max(merged.back().end, r.end);
        } else {
          merged.push_back(std::move(r));
        }
      }
      g = std::move(merged);
    }
    for (MarkRange& r : g) out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const MarkRange& a, const MarkRange& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.mark.tag < b.mark.tag;
  });
  marks_ = std::move(out);
}

void TextEdit::sync_invariants() {
  anchor_ = clamp_char_boundary(text(), anchor_);
  focus_ = clamp_char_boundary(text(), focus_);
  if (secure_) {
    marks_.clear();
    blocks_.clear();
    soft_breaks_.clear();
    pending_.reset();
    return;
  }
  const std::size_t n = line_count_;
  blocks_.resize(n, Block::paragraph());
  if (allowed_blocks_) {
    for (Block& b : blocks_) {
      if (!((*allowed_blocks_ >> b.kind) & 1U)) b = Block::paragraph();
    }
  }
  std::sort(soft_breaks_.begin(), soft_breaks_.end());
  soft_breaks_.erase(std::unique(soft_breaks_.begin(), soft_breaks_.end()), soft_breaks_.end());
  std::erase_if(soft_breaks_, [&](std::uint32_t i) { return i < 1 || i > n - 1; });
  normalize_marks();
  snap_selection_to_pills();
  if (pending_) {
    if (pending_->anchor != anchor_ || pending_->focus != focus_ ||
        block_of_line(line_of_byte(anchor_)).kind == Block::Code) {
      pending_.reset();
    } else if (allowed_marks_) {
      std::erase_if(pending_->marks, [&](const Mark& m) { return !mark_allowed(m.tag); });
    }
  }
}

}  // namespace kivra::edit
