#include "meeting/roster/roster_naming.hpp"

#include <mutex>

#include "base/log.hpp"
#include "meeting/roster/roster.hpp"

namespace tavrin::meeting::roster {

void name_user_lines(std::vector<TranscriptEntry>& entries, MeetingKind kind, const std::optional<std::string>& your_name) {
  if (!your_name || your_name->empty() || kind == MeetingKind::in_person) return;
  std::optional<std::optional<std::string>> label;  // the one label of the microphone lines
  bool one_label = true;
  for (const TranscriptEntry& e : entries) {
    if (e.source != MeetingSource::microphone) continue;
    if (!label) {
      label = e.speaker;
    } else if (*label != e.speaker) {
      one_label = false;
      break;
    }
  }
  for (TranscriptEntry& e : entries) {
    if (e.source != MeetingSource::microphone || e.name) continue;
    if (one_label || !e.speaker) e.name = *your_name;
  }
}

void name_speakers(const std::filesystem::path& folder, MeetingKind kind, std::vector<TranscriptEntry>& entries,
                   Identified identified, const std::optional<std::string>& your_name) {
  {
    std::lock_guard lock(ROSTER_LOCK);
    const Roster read = read_roster(folder);
    Roster working = read;
    std::erase_if(working.speakers, [&](const Member& m) {
      return m.source == Source::system ? identified.system : identified.microphone;
    });
    if (working != read) {
      if (auto written = write_roster(folder, working); !written) {
        BASE_WARN("tavrin::meeting::roster", "could not write a meeting's speakers", {"meeting", folder.filename().string()},
                  {"error", written.error().alternate()});
      }
    }
  }
  if (identified.microphone) name_user_lines(entries, kind, your_name);
}

}  // namespace tavrin::meeting::roster
