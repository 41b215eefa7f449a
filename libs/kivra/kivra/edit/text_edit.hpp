#pragma once
// The editing model behind every text field and rich-text editor: UTF-8 text with a selection,
// one block per line, inline marks (pills among them), soft line breaks, an input-method
// pre-edit, formatting waiting for the next typed text, a secure mode and a shared undo history.
// Offsets are bytes; every offset handed in is clamped to the text and moved back to the start of
// its character ("floored").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/edit/history.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/edit/model.hpp"
#include "kivra/text/secret_string.hpp"

namespace kivra::edit::ime {
struct Ime;
}

namespace kivra::edit {

// Unbound: a new editor, not yet bound to an element; the element binding sets the others.
enum class LineMode : std::uint8_t { Unbound = 0, SingleLine = 1, MultiLine = 2 };

// An input-method composition, shown in place of the selection and not yet part of the text.
struct Preedit {
  SecretString text;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // inside `text`, as the method said
};

// Marks to apply to the next inserted text while the selection stays where they were chosen.
struct PendingMarks {
  std::size_t anchor = 0;
  std::size_t focus = 0;
  std::vector<model::Mark> marks;
};

// What a field lays out: the text, bullets or the text with a composition in it.
struct DisplayText {
  SecretString text;  // may be a revealed secret
  std::optional<std::pair<std::size_t, std::size_t>> preedit;
};

using Range = std::pair<std::size_t, std::size_t>;

std::size_t count_newlines(std::string_view text);
bool has_line_break(std::string_view text);
// The end of the grapheme cluster starting at `at`, and the start of the one ending there.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t at);
std::size_t prev_grapheme_boundary(std::string_view text, std::size_t at);
// Typed and pasted text cleaned for the editor's line mode; secret input stays in wiping memory.
SecretString sanitize_input(bool secure, LineMode mode, std::string_view text);

class TextEdit {
 public:
  TextEdit() : TextEdit(std::string()) {}
  explicit TextEdit(std::string text);
  explicit TextEdit(std::string_view text) : TextEdit(std::string(text)) {}
  explicit TextEdit(const char* text) : TextEdit(std::string(text)) {}
  // A copy shares the history and records again.
  TextEdit(const TextEdit& other);
  TextEdit& operator=(const TextEdit& other);
  TextEdit(TextEdit&&) noexcept = default;
  TextEdit& operator=(TextEdit&&) noexcept = default;
  ~TextEdit() = default;

  // --- the record
  std::string_view text() const { return text_.view(); }
  std::size_t anchor() const { return anchor_; }
  std::size_t focus() const { return focus_; }  // the caret
  const std::optional<Preedit>& preedit() const { return preedit_; }
  const std::vector<model::MarkRange>& marks() const { return marks_; }
  const std::vector<model::Block>& blocks() const { return blocks_; }
  const std::vector<std::uint32_t>& soft_breaks() const { return soft_breaks_; }
  const std::optional<PendingMarks>& pending() const { return pending_; }
  bool recording() const { return recording_; }
  bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }
  bool secure() const { return secure_; }
  bool revealed() const { return revealed_; }
  void set_revealed(bool revealed) { revealed_ = revealed; }
  bool rich() const { return rich_; }
  void set_rich(bool rich) { rich_ = rich; }
  bool edited() const { return edited_; }
  LineMode line_mode() const { return line_mode_; }
  void set_line_mode(LineMode mode) { line_mode_ = mode; }
  const std::optional<std::uint16_t>& allowed_marks() const { return allowed_marks_; }
  void set_allowed_marks(std::optional<std::uint16_t> mask) { allowed_marks_ = mask; }
  const std::optional<std::uint8_t>& allowed_blocks() const { return allowed_blocks_; }
  void set_allowed_blocks(std::optional<std::uint8_t> mask) { allowed_blocks_ = mask; }
  // Direct access for importers and tests; `sync_invariants` afterwards restores the rules.
  std::vector<model::MarkRange>& marks_mut() { return marks_; }
  std::vector<model::Block>& blocks_mut() { return blocks_; }
  std::vector<std::uint32_t>& soft_breaks_mut() { return soft_breaks_; }

  // --- whole text
  void clear();
  void set_text(std::string_view text);

  // --- selection
  Range range() const;
  std::string selected() const;
  void set_selection(std::size_t anchor, std::size_t focus);
  void set_caret(std::size_t offset);
  static std::size_t clamp_char_boundary(std::string_view text, std::size_t offset);
  void clear_pending() { pending_.reset(); }
  void set_preedit(std::string_view text, std::optional<std::pair<std::size_t, std::size_t>> cursor);
  void clear_preedit() { preedit_.reset(); }
  void snap_selection_to_pills();

  // --- lines
  std::size_t line_of_byte(std::size_t offset) const;
  Range line_range(std::size_t n) const;
  std::vector<model::ParagraphInfo> paragraphs() const;

  // --- editing
  void insert(std::string_view text);
  void replace_range(std::size_t start, std::size_t end, std::string_view text, bool coalesce);
  void apply_text_and_attr_replace(std::size_t start, std::size_t end, std::string_view text,
                                   const std::vector<model::Mark>& marks, std::optional<model::Block> new_block,
                                   bool soft);
  std::vector<model::Mark> marks_at(std::size_t pos) const;

  // --- queries for key handling and the runtime
  std::optional<model::Mark::Tag> format_chord(const keys::KeyEvent& key) const;
  std::size_t next_word_boundary(std::size_t offset) const;
  std::size_t prev_word_boundary(std::size_t offset) const;
  // The selection in the clipboard's HTML dialect; empty for a collapsed selection or a secure
  // field.
  std::string selected_html() const;
  static TextEdit from_html(std::string_view html);
  // A rich editor over the text with the given marks and blocks, invariants restored.
  static TextEdit from_parts(std::string text, std::vector<model::MarkRange> marks, std::vector<model::Block> blocks);
  TextEdit synced_copy() const;

  // --- keys: one press applied to the editor; `layout` is the laid-out displayed text, when the
  // field has one, for the moves that follow visual lines.
  input::InputOutcome key(const keys::KeyEvent& event, const text::engine::Paragraph* layout);
  void insert_line_break(model::Block block, bool soft);
  bool can_append_trailing_paragraph() const;
  void append_trailing_paragraph();
  void move_to(std::size_t target, bool extend);
  void move_horizontally(std::size_t target, bool extend);
  std::size_t line_edge(const text::engine::Paragraph* layout, bool end) const;

  // --- paste and input method: plain text, the clipboard's HTML (pills dropped or kept) and
  // input-method events, each a step of its own in the history.
  input::InputOutcome paste(std::string_view text);
  input::InputOutcome paste_html(std::string_view html, std::string_view plain);
  input::InputOutcome paste_html_with_pills(std::string_view html, std::string_view plain);
  input::InputOutcome insert_rich(std::string_view html, std::string_view plain, bool keep_pills);
  input::InputOutcome ime(const ime::Ime& event);

  // --- undo history
  history::Snapshot snapshot_now() const;
  // `splice`, when given, is the replacement that led from `before` to the current text.
  void record_change(std::optional<history::Snapshot> before, bool coalesce, const history::Splice* splice = nullptr);
  void break_history_group();
  void undo();
  void redo();
  void restore_snapshot(const history::Snapshot& snapshot);
  const std::shared_ptr<history::History>& history() const { return history_; }
  std::weak_ptr<const history::History> weak_history() const;
  bool matches_history(const std::weak_ptr<const history::History>& handle) const;

  // --- marks and blocks
  void toggle_mark(model::Mark mark);
  void set_mark(model::Mark mark);
  void remove_mark(model::Mark mark);
  std::vector<model::Mark> active_marks() const;
  model::Block active_block() const;
  void set_block(model::Block block);
  bool indent_list();
  bool outdent_list();
  bool selection_in_list() const;
  Range selected_lines() const;
  std::vector<model::Mark> inherited_marks(std::size_t offset) const;
  void normalize_marks();
  void sync_invariants();

  // --- display form and secure mode
  DisplayText display() const;
  std::size_t display_index(std::size_t model_offset) const;
  std::size_t model_index(std::size_t display_offset) const;
  Range display_selection_range(std::size_t a, std::size_t b) const;
  void set_secure(bool secure);
  void conceal();

 private:
  model::Block block_of_line(std::size_t line) const;
  bool concealed() const { return secure_ && !revealed_; }
  bool fixed_length() const { return concealed() && line_mode_ == LineMode::MultiLine; }
  bool mark_allowed(model::Mark::Tag tag) const { return !allowed_marks_ || (*allowed_marks_ >> tag) & 1U; }
  void reset_lines();
  // Every change of the text goes through here: the line count and the shared copy follow it.
  void text_changed(std::size_t lines) {
    line_count_ = lines;
    shared_text_.reset();
    line_hint_ = {};
  }
  bool has_code_block() const;
  bool marks_normal() const;
  bool extend_newest_in_place(history::Snapshot& before, const history::Splice& splice);
  void make_history_unique();
  // One step back (undo) or forward (redo) through the history.
  void step_history(bool back);
  // Ends the group, snapshots, runs `edit`, records it as one step.
  template <class Edit>
  void as_change(Edit&& edit);
  bool change_list_levels(int step);
  void erase(std::size_t from, std::size_t to) { replace_range(from, to, {}, false); }
  void normalize_fixed_mask_selection();
  bool accepts_line_breaks() const {
    return line_mode_ == LineMode::MultiLine || (line_mode_ == LineMode::Unbound && !secure_);
  }
  bool unedited_mask() const { return fixed_length() && !text_.empty() && !edited_; }
  input::InputOutcome command_key(const keys::KeyEvent& event);
  void type_text(std::string_view typed);
  void enter_key(const keys::KeyEvent& event, input::InputOutcome& out);
  void backspace_key(const keys::KeyEvent& event);
  void delete_key(const keys::KeyEvent& event);
  void delete_to_line_end(const text::engine::Paragraph* layout);
  void tab_key(const keys::KeyEvent& event);
  void vertical_key(const keys::KeyEvent& event, const text::engine::Paragraph* layout, bool down);

  SecretString text_;
  std::size_t line_count_ = 1;  // line feeds + 1, kept with every change of the text
  // The text as snapshots share it, made once per state of the text.
  mutable history::SharedText shared_text_;
  mutable history::SharedList<model::MarkRange> shared_marks_;
  mutable history::SharedList<model::Block> shared_blocks_;
  mutable history::SharedList<std::uint32_t> shared_soft_breaks_;
  // A byte offset with its line and that line's start, true of the current text: line lookups
  // count from there, so that typing on a line of a long text does not count the lines before it,
  // nor scan back over the line, on every key.
  struct LineHint {
    std::size_t offset = 0;
    std::size_t line = 0;
    std::size_t line_start = 0;
  };
  mutable LineHint line_hint_;
  std::size_t anchor_ = 0;
  std::size_t focus_ = 0;
  std::optional<Preedit> preedit_;
  std::vector<model::MarkRange> marks_;
  std::vector<model::Block> blocks_;
  std::vector<std::uint32_t> soft_breaks_;
  std::optional<PendingMarks> pending_;
  std::shared_ptr<history::History> history_;
  bool recording_ = true;
  std::optional<std::uint16_t> allowed_marks_;
  std::optional<std::uint8_t> allowed_blocks_;
  bool focused_ = false;
  bool secure_ = false;
  bool revealed_ = false;
  bool rich_ = false;
  bool edited_ = false;
  LineMode line_mode_ = LineMode::Unbound;
};

}  // namespace kivra::edit
