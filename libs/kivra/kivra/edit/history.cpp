// Recording, undo and redo of the editor's shared history.

#include "kivra/edit/history.hpp"

#include <algorithm>
#include <cstring>

#include "kivra/edit/text_edit.hpp"

namespace kivra::edit::history {

namespace {

// Equal bytes are equal blocks; only differing bytes need the rule that a level counts for lists.
bool same_blocks(const std::vector<model::Block>& a, const std::vector<model::Block>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(model::Block)) == 0 ||
                                  std::equal(a.begin(), a.end(), b.begin()));
}
bool same_blocks(const SharedList<model::Block>& a, const SharedList<model::Block>& b) {
  return a == b || same_blocks(*a, *b);
}
template <class T>
bool same_list(const SharedList<T>& a, const SharedList<T>& b) {
  return a == b || *a == *b;
}

// Exactly the same entries: bytes for blocks and soft breaks, fields for marks (ranges first,
// which differ first when a replacement moved them).
bool identical(const std::vector<model::Block>& a, const std::vector<model::Block>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(model::Block)) == 0);
}
bool identical(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(std::uint32_t)) == 0);
}
bool identical(const std::vector<model::MarkRange>& a, const std::vector<model::MarkRange>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].mark.tag != b[i].mark.tag) return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mark.value != b[i].mark.value) return false;
  }
  return true;
}

// The list as it is now, shared with the last snapshot when that one holds the same entries.
template <class T>
SharedList<T> share(SharedList<T>& cache, const std::vector<T>& list) {
  if (!cache || !identical(*cache, list)) cache = std::make_shared<std::vector<T>>(list);
  return cache;
}

// The newest change goes on to `before`: typing on at its caret, the rest unchanged.
bool continues(const Change& newest, const Snapshot& before) {
  return before.anchor == before.focus && newest.after.same_text(before) && newest.after.anchor == before.anchor &&
         newest.after.focus == before.anchor && same_list(newest.after.marks, before.marks) &&
         same_blocks(newest.after.blocks, before.blocks) && same_list(newest.after.soft_breaks, before.soft_breaks);
}

}  // namespace

void History::trim() {
  while (!undo.empty() && (undo.size() > kMaxChanges || bytes > kMaxBytes)) {
    bytes -= undo.front().cost();
    undo.pop_front();
  }
}

bool Snapshot::same_content(const Snapshot& a, const Snapshot& b) {
  return a.same_text(b) && same_list(a.marks, b.marks) && same_blocks(a.blocks, b.blocks) &&
         same_list(a.soft_breaks, b.soft_breaks);
}

std::size_t Change::cost() const {
  return 48 * (before.marks->size() + after.marks->size()) + before.text_view().size() + after.text_view().size() +
         2 * (before.blocks->size() + after.blocks->size()) + 4 * (before.soft_breaks->size() + after.soft_breaks->size());
}

}  // namespace kivra::edit::history

namespace kivra::edit {

using history::Change;
using history::History;
using history::Snapshot;

history::Snapshot TextEdit::snapshot_now() const {
  // Consecutive snapshots of one text share it: a typing step copies the text once. The copy is
  // not itself const, so that the history may extend it in place while it alone holds it.
  if (!shared_text_) shared_text_ = std::make_shared<SecretString>(text_);
  return {shared_text_,
          history::share(shared_marks_, marks_),
          history::share(shared_blocks_, blocks_),
          history::share(shared_soft_breaks_, soft_breaks_),
          anchor_,
          focus_};
}

std::weak_ptr<const History> TextEdit::weak_history() const {
  history_->weak_handles = true;
  return history_;
}

void TextEdit::make_history_unique() {
  // Other editors' strong handles keep the old history; weak handles taken before this change
  // must no longer match this editor, so the content moves to a new allocation.
  if (history_.use_count() > 1) {
    history_ = std::make_shared<History>(*history_);
    history_->weak_handles = false;
  } else if (history_->weak_handles) {
    history_ = std::make_shared<History>(std::move(*history_));
    history_->weak_handles = false;
  }
}

bool TextEdit::matches_history(const std::weak_ptr<const History>& handle) const {
  return !handle.expired() && handle.lock().get() == history_.get();
}

void TextEdit::break_history_group() {
  if (!history_->coalesce) return;
  make_history_unique();
  history_->coalesce = false;
}

bool TextEdit::extend_newest_in_place(Snapshot& before, const history::Splice& splice) {
  // Only a history this editor alone holds, still open to coalescing, with no redo to drop.
  if (history_.use_count() != 1 || history_->weak_handles) return false;
  History& h = *history_;
  if (!h.coalesce || !h.redo.empty() || h.undo.empty()) return false;
  Change& newest = h.undo.back();
  // The newest change's text is held by it and by `before` alone: no other snapshot, editor or
  // history sees it change.
  if (newest.after.text != before.text || before.text.use_count() != 2 || !history::continues(newest, before)) {
    return false;
  }
  h.bytes -= newest.cost();
  before.text.reset();
  // Both were made by this history's snapshots as non-const objects and are held by no one else.
  auto& text = const_cast<SecretString&>(*newest.after.text);
  text.replace(splice.start, splice.end - splice.start, splice.text);
  shared_text_ = newest.after.text;
  // The marks list likewise, when only the change, `before` and this editor's cache hold it.
  history::SharedList<model::MarkRange> marks;
  if (newest.after.marks == before.marks && shared_marks_ == before.marks && before.marks.use_count() == 3) {
    before.marks.reset();
    const_cast<std::vector<model::MarkRange>&>(*newest.after.marks) = marks_;
    marks = newest.after.marks;
  } else {
    marks = history::share(shared_marks_, marks_);
  }
  newest.after = {newest.after.text,
                  std::move(marks),
                  history::share(shared_blocks_, blocks_),
                  history::share(shared_soft_breaks_, soft_breaks_),
                  anchor_,
                  focus_};
  h.bytes += newest.cost();
  h.trim();
  return true;
}

void TextEdit::record_change(std::optional<Snapshot> before, bool coalesce, const history::Splice* splice) {
  if (!before || secure_ || !recording_) return;
  // Typing on extends the newest change's text by the same replacement, without a copy of it.
  if (coalesce && splice != nullptr && extend_newest_in_place(*before, *splice)) return;
  Snapshot after = snapshot_now();
  if (Snapshot::same_content(*before, after)) return;
  make_history_unique();
  History& h = *history_;
  const Snapshot* reference = !h.redo.empty() ? &h.redo.back().before : !h.undo.empty() ? &h.undo.back().after : nullptr;
  if (reference != nullptr && !reference->same_text(*before)) {
    // The text changed behind the history's back: what it holds no longer leads to this text.
    h.reset();
  } else {
    for (const Change& c : h.redo) h.bytes -= c.cost();
    h.redo.clear();
  }
  Change* newest = h.undo.empty() ? nullptr : &h.undo.back();
  const bool merge = coalesce && h.coalesce && newest != nullptr && history::continues(*newest, *before);
  if (merge) {
    h.bytes -= newest->cost();
    newest->after = std::move(after);
    h.bytes += newest->cost();
  } else {
    h.undo.push_back({std::move(*before), std::move(after)});
    h.bytes += h.undo.back().cost();
  }
  h.coalesce = coalesce;
  h.trim();
}

void TextEdit::restore_snapshot(const Snapshot& snapshot) {
  text_.assign(snapshot.text_view());
  text_changed(count_newlines(text()) + 1);
  shared_text_ = snapshot.text;
  anchor_ = snapshot.anchor;
  focus_ = snapshot.focus;
  marks_ = *snapshot.marks;
  blocks_ = *snapshot.blocks;
  soft_breaks_ = *snapshot.soft_breaks;
  pending_.reset();
  preedit_.reset();
  sync_invariants();
}

void TextEdit::undo() { step_history(true); }

void TextEdit::redo() { step_history(false); }

void TextEdit::step_history(bool back) {
  if (secure_ || !recording_) return;
  break_history_group();
  if (preedit_) {
    preedit_.reset();
    return;
  }
  make_history_unique();
  History& h = *history_;
  const auto step = [&](auto& from, auto& to) {
    if (from.empty()) return;
    Change change = std::move(from.back());
    from.pop_back();
    // A step whose text is not the editor's any more belongs to another text: the history goes.
    if (!(back ? change.after : change.before).same_text(text())) {
      h.reset();
      return;
    }
    restore_snapshot(back ? change.before : change.after);
    to.push_back(std::move(change));
  };
  if (back) {
    step(h.undo, h.redo);
  } else {
    step(h.redo, h.undo);
  }
}

}  // namespace kivra::edit
