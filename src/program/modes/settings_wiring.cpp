#include "modes/settings_wiring.hpp"

#include "audio/settings_listener.hpp"
#include "desktop/acp/acp.hpp"
#include "desktop/i18n.hpp"
#include "dictation/text_replacements.hpp"
#include "kivra/text/language.hpp"
#include "suppression/bindings.hpp"

namespace tavrin::modes {

void follow_settings() {
  audio::follow_settings();
  suppression::follow_settings();
  dictation::text_replacements::follow_settings();
  desktop::acp::follow_settings();
  // Kivra shapes text in the system locale's script, which the translations work out.
  desktop::i18n::add_shaping_language_listener(
      [](std::optional<std::string_view> tag) { kivra::text::language::set_language(tag); });
}

}  // namespace tavrin::modes
