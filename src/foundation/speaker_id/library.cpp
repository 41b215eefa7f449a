#include "speaker_id/library.hpp"

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::speaker_id::library {

namespace {
constexpr std::size_t kMaxNameChars = 200;
}  // namespace

base::Result<std::string> validate_name(std::string_view name) {
  std::string joined;
  for (std::string_view piece : base::unicode::split_white_space(name)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::unexpected(base::Report(std::string(desktop::i18n::translate("The name is empty"))));
  if (base::unicode::char_count(joined) > kMaxNameChars) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("The name is too long"))));
  }
  return joined;
}

}  // namespace tavrin::speaker_id::library
