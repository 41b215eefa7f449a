#pragma once
// The stored notes of a meeting ("notes.json" beside its transcript): who wrote them is always
// stored, as null when it is not known, so that a reader tells "unknown" from an older file.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace tavrin::meeting::notes {

namespace writer {
struct OnDevice {
  friend bool operator==(const OnDevice&, const OnDevice&) = default;
};
struct Agent {
  std::string agent;
  friend bool operator==(const Agent&, const Agent&) = default;
};
struct Cloud {
  friend bool operator==(const Cloud&, const Cloud&) = default;
};
constexpr auto json_record(base::json::For<OnDevice>) { return base::json::record<OnDevice>("OnDevice"); }
constexpr auto json_record(base::json::For<Agent>) {
  return base::json::record<Agent>("Agent", base::json::field("agent", &Agent::agent).required());
}
constexpr auto json_record(base::json::For<Cloud>) { return base::json::record<Cloud>("Cloud"); }
}  // namespace writer

// Who wrote a meeting's notes: the on-device model, a coding agent or the cloud service.
struct NotesWriter : std::variant<writer::OnDevice, writer::Agent, writer::Cloud> {
  using variant::variant;
};
constexpr auto json_union(base::json::For<NotesWriter>) {
  return base::json::tagged("NotesWriter", "writer", "on_device", "agent", "cloud");
}

struct MeetingNotes {
  std::string title;
  std::string summary;
  std::uint64_t transcript_chars = 0;
  std::uint64_t excerpt_chars = 0;
  std::uint64_t generated_at_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<NotesWriter> written_by;
  friend bool operator==(const MeetingNotes&, const MeetingNotes&) = default;
};
constexpr auto json_record(base::json::For<MeetingNotes>) {
  using base::json::field;
  using N = MeetingNotes;
  return base::json::record<N>("MeetingNotes", field("title", &N::title), field("summary", &N::summary),
                               field("transcript_chars", &N::transcript_chars),
                               field("excerpt_chars", &N::excerpt_chars),
                               field("generated_at_ms", &N::generated_at_ms), field("elapsed_ms", &N::elapsed_ms),
                               field("written_by", &N::written_by));
}

// The notes as the file holds them: indented JSON.
base::json::Result<std::string> notes_json(const MeetingNotes& notes);

// The failure text of the on-device language model when its bridge gives none of its own.
std::string model_failure_text();

}  // namespace tavrin::meeting::notes
