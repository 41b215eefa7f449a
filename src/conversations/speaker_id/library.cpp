#include "speaker_id/library.hpp"

#include "app_settings/speaker_name.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::speaker_id::library {

base::Result<std::string> validate_name(std::string_view name) {
  auto checked = app_settings::speaker_name(name);
  if (checked) return std::move(*checked);
  const char* message = checked.error() == app_settings::SpeakerNameError::empty ? "The name is empty"
                                                                                  : "The name is too long";
  return std::unexpected(base::Report(std::string(desktop::i18n::translate(message))));
}

}  // namespace tavrin::speaker_id::library
