#include "kivra/edit/text_edit.hpp"

namespace kivra::detail {
// The secret strings' wipe (text/secret_string.cpp, the same library): the text folder includes
// this one, so its header cannot be included here.
void wipe(void* data, std::size_t size);
}  // namespace kivra::detail

namespace kivra::edit {

namespace {
std::size_t to_boundary(const std::string& text, std::size_t at) {
  if (at > text.size()) at = text.size();
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) --at;
  return at;
}
}  // namespace

void TextEdit::set_text(std::string text) {
  // The old text may be a password: its bytes are overwritten before the buffer is released.
  kivra::detail::wipe(text_.data(), text_.size());
  text_ = std::move(text);
  cursor_ = anchor_ = text_.size();
  history_ = std::make_shared<UndoHistory>();
}

void TextEdit::restore_invariants() {
  cursor_ = to_boundary(text_, cursor_);
  anchor_ = to_boundary(text_, anchor_);
}

}  // namespace kivra::edit
