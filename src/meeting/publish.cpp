#include "meeting/publish.hpp"

namespace tavrin::meeting {

base::Result<void> publish_transcript_markdown(const std::filesystem::path&, MeetingManifest&, const std::string&,
                                               const PreviewResult&) {
  return std::unexpected(base::Report("the final meeting transcript is not available yet"));
}

}  // namespace tavrin::meeting
