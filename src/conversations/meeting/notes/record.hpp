#pragma once
// A meeting's stored notes, as the manifest holds them under "notes", and who wrote them. Both
// are read leniently in keys (any order, unknown keys skipped, null for an absent writer) and
// strictly in values; they are written with their keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace tavrin::meeting::notes {

namespace writer {
// The on-device language model.
struct AppleIntelligence {
  friend bool operator==(const AppleIntelligence&, const AppleIntelligence&) = default;
};
// The RozoDedu coding agent; the model it was told to use, absent for its default one.
struct RozoDedu {
  std::optional<std::string> model;
  friend bool operator==(const RozoDedu&, const RozoDedu&) = default;
};
// An agent reached over the Agent Client Protocol, by its display name.
struct Agent {
  std::string name;
  std::optional<std::string> model;
  friend bool operator==(const Agent&, const Agent&) = default;
};
// The cloud service, with the summary template of the user's account that it used.
struct Tavrin {
  std::optional<std::string> template_;
  friend bool operator==(const Tavrin&, const Tavrin&) = default;
};
const base::json::Record<AppleIntelligence>& json_record(base::json::For<AppleIntelligence>);
const base::json::Record<RozoDedu>& json_record(base::json::For<RozoDedu>);
const base::json::Record<Agent>& json_record(base::json::For<Agent>);
const base::json::Record<Tavrin>& json_record(base::json::For<Tavrin>);
}  // namespace writer

// Who wrote a meeting's notes, tagged by "writer": "apple_intelligence", "rozodedu", "agent" or
// "tavrin".
struct NotesWriter : std::variant<writer::AppleIntelligence, writer::RozoDedu, writer::Agent, writer::Tavrin> {
  using variant::variant;
};
const base::json::Union<NotesWriter>& json_union(base::json::For<NotesWriter>);

struct MeetingNotes {
  std::string title;
  std::string summary;
  std::uint64_t generated_at_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t excerpt_chars = 0;     // bytes of the excerpt the writer was sent
  std::uint64_t transcript_chars = 0;  // bytes of the whole transcript
  std::optional<NotesWriter> written_by;
  friend bool operator==(const MeetingNotes&, const MeetingNotes&) = default;
};
const base::json::Record<MeetingNotes>& json_record(base::json::For<MeetingNotes>);

// A stored summary: null (empty), a string, or strings joined by single spaces after trimming,
// blank ones left out.
base::json::Result<std::string> read_summary(const base::json::Node& node);

}  // namespace tavrin::meeting::notes
