#pragma once
// The editing model of a text input, as far as the element tree copies and shows it.

#include <cstdint>
#include <memory>
#include <string>

namespace kivra::edit {

// The undo history of one input. Every copy of an editing model shares its history, so that the
// runtime can tell an input that moved from one that is new by the history it carries.
struct UndoHistory {};

enum class LineMode : std::uint8_t { SingleLine = 0, MultiLine = 1 };

class TextEdit {
 public:
  TextEdit() = default;
  explicit TextEdit(std::string text) : text_(std::move(text)), cursor_(text_.size()), anchor_(cursor_) {}

  const std::string& text() const { return text_; }
  // What the input shows.
  const std::string& display() const { return text_; }
  LineMode line_mode() const { return line_mode_; }
  void set_line_mode(LineMode mode) { line_mode_ = mode; }
  bool secure() const { return secure_; }
  void set_secure(bool secure) { secure_ = secure; }
  std::size_t cursor() const { return cursor_; }
  void set_cursor(std::size_t at) { cursor_ = anchor_ = at; }
  // The selection's fixed end; the caret is its moving end.
  std::size_t anchor() const { return anchor_; }
  void set_selection(std::size_t anchor, std::size_t cursor) {
    anchor_ = anchor;
    cursor_ = cursor;
  }
  // Whether the state marks the input as the one that has keyboard focus.
  bool has_focus() const { return has_focus_; }
  void set_has_focus(bool focused) { has_focus_ = focused; }
  const std::shared_ptr<UndoHistory>& history() const { return history_; }
  // Replaces the whole text: the old text is wiped before it is released, the caret and the
  // anchor go to the end of the new one, and the edit starts a new, empty undo history.
  void set_text(std::string text);
  // Brings the caret and the anchor back inside the text and onto character boundaries.
  void restore_invariants();

 private:
  std::string text_;
  std::size_t cursor_ = 0;
  std::size_t anchor_ = 0;
  LineMode line_mode_ = LineMode::SingleLine;
  bool secure_ = false;
  bool has_focus_ = false;
  std::shared_ptr<UndoHistory> history_ = std::make_shared<UndoHistory>();
};

}  // namespace kivra::edit
