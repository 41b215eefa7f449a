#include "meeting/roster/roster_naming.hpp"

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

}  // namespace tavrin::meeting::roster
