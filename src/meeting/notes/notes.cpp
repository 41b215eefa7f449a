#include "meeting/notes/notes.hpp"

namespace tavrin::meeting::notes {

base::json::Result<std::string> notes_json(const MeetingNotes& notes) {
  return base::json::write_text(notes, base::json::Style::pretty);
}

std::string model_failure_text() { return "Apple Intelligence failed"; }

}  // namespace tavrin::meeting::notes
