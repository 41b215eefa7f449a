#include "kivra/edit/text_edit.hpp"

namespace kivra::edit {

namespace {
std::size_t to_boundary(const std::string& text, std::size_t at) {
  if (at > text.size()) at = text.size();
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) --at;
  return at;
}
}  // namespace

void TextEdit::restore_invariants() {
  cursor_ = to_boundary(text_, cursor_);
  anchor_ = to_boundary(text_, anchor_);
}

}  // namespace kivra::edit
