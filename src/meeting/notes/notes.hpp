#pragma once
// The stored notes of a meeting ("notes.json" beside its transcript): who wrote them is always
// stored, as null when it is not known, so that a reader tells "unknown" from an older file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
const base::json::Record<OnDevice>& json_record(base::json::For<OnDevice>);
const base::json::Record<Agent>& json_record(base::json::For<Agent>);
const base::json::Record<Cloud>& json_record(base::json::For<Cloud>);
}  // namespace writer

// Who wrote a meeting's notes: the on-device model, a coding agent or the cloud service.
struct NotesWriter : std::variant<writer::OnDevice, writer::Agent, writer::Cloud> {
  using variant::variant;
};
const base::json::Union<NotesWriter>& json_union(base::json::For<NotesWriter>);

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
const base::json::Record<MeetingNotes>& json_record(base::json::For<MeetingNotes>);

// The notes as the file holds them: indented JSON.
base::json::Result<std::string> notes_json(const MeetingNotes& notes);

// The display name of a coding agent that writes meeting notes ("claude" is "Claude", "copilot"
// "GitHub Copilot"); none for an id that names no agent.
std::optional<std::string> writer_agent_name(std::string_view agent);

// The failure text of the on-device language model when its bridge gives none of its own.
std::string model_failure_text();

}  // namespace tavrin::meeting::notes
