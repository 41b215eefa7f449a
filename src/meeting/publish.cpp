#include "meeting/publish.hpp"

namespace tavrin::meeting {

base::Result<void> publish_transcript_markdown(const std::filesystem::path&, MeetingManifest&, const std::string&,
                                               const PreviewResult&) {
  return std::unexpected(base::Report("the final meeting transcript is not available yet"));
}

base::Result<std::optional<MeetingManifest>> finish_pending_meeting(std::string_view) {
  return std::unexpected(base::Report("finishing pending transcripts is not available in this build"));
}

}  // namespace tavrin::meeting
