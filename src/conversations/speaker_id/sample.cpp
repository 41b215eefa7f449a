#include "speaker_id/sample.hpp"

#include "desktop/i18n.hpp"

namespace tavrin::speaker_id::sample {

base::Result<AddedSpeaker> add_from_recording(const std::filesystem::path&, std::string_view, const std::filesystem::path&) {
  return std::unexpected(base::Report(std::string(desktop::i18n::translate("Saved speakers are not in this build yet."))));
}

}  // namespace tavrin::speaker_id::sample
