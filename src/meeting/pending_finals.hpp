#pragma once
// Finishing the final transcripts of meetings that an earlier run left pending (their folder
// holds "final.pending"), one folder after the other on "meeting-pending-finals".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "meeting/events.hpp"

namespace tavrin::meeting::watcher {

struct PendingFinals {
  // Finishes one meeting's final transcript: the finished meeting's id, none when there was
  // nothing to do, or the error.
  std::function<base::Result<std::optional<std::string>>(const std::filesystem::path& folder)> finish;
  // Starts the notes worker for a finished meeting when summaries are on; false when it could not
  // start. None: no summaries.
  std::function<bool(const std::string& meeting)> start_notes;
};

// Works through `folders` in order, stopping before the next one once the process is exiting,
// so that the rest stay pending for the next launch.
void finish_pending_transcripts(std::vector<std::filesystem::path> folders, base::Sender<MeetingEvent> events,
                                const PendingFinals& finals);

}  // namespace tavrin::meeting::watcher
