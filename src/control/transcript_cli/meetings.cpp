#include "control/transcript_cli/meetings.hpp"

namespace tavrin::control::transcript_cli {

base::Result<void> run_meetings(const cli::MeetingsCommand& command) {
  const bool needs_app = std::holds_alternative<cli::meetings_command::Record>(command) ||
                         std::holds_alternative<cli::meetings_command::Stop>(command) ||
                         std::holds_alternative<cli::meetings_command::CopyLast>(command);
  if (needs_app) return std::unexpected(base::Report("this command needs the running Tavrin"));
  // The offline meeting readers come with the meeting folder readers.
  return std::unexpected(base::Report("reading meetings is not available in this build of Tavrin yet"));
}

}  // namespace tavrin::control::transcript_cli
