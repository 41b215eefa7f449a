#include "entry/settings_wiring.hpp"

#include "audio/settings_listener.hpp"
#include "dictation/text_replacements.hpp"
#include "suppression/bindings.hpp"

namespace tavrin {

void follow_settings() {
  audio::follow_settings();
  suppression::follow_settings();
  dictation::text_replacements::follow_settings();
}

}  // namespace tavrin
