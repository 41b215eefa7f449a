#include "kivra_ui/pieces/speaker_name.hpp"

#include "desktop/i18n.hpp"
#include "meeting/speakers.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace i18n = desktop::i18n;

}  // namespace

std::string speaker_display_name(bool from_microphone, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name) {
  if (name) return *name;
  if (speaker) return i18n::translate_with("Speaker {}", meeting::speakers::shown_number(*speaker));
  return std::string(i18n::translate(from_microphone ? "Me" : "Them"));
}

}  // namespace tavrin::kivra_ui::pieces
