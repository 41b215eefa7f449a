#pragma once
// The editing model of a text input, as far as the element tree copies and shows it.

#include <cstdint>
#include <string>

namespace kivra::edit {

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
  // Brings the caret and the anchor back inside the text and onto character boundaries.
  void restore_invariants();

 private:
  std::string text_;
  std::size_t cursor_ = 0;
  std::size_t anchor_ = 0;
  LineMode line_mode_ = LineMode::SingleLine;
  bool secure_ = false;
};

}  // namespace kivra::edit
