#include "meeting/notes/record.hpp"

#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::meeting::notes::writer {

using base::json::field;

const base::json::Record<AppleIntelligence>& json_record(base::json::For<AppleIntelligence>) {
  static const auto record = base::json::record<AppleIntelligence>("AppleIntelligence");
  return record;
}

const base::json::Record<RozoDedu>& json_record(base::json::For<RozoDedu>) {
  static const auto record =
      base::json::record<RozoDedu>("RozoDedu", field("model", &RozoDedu::model).skip_if_none());
  return record;
}

const base::json::Record<Agent>& json_record(base::json::For<Agent>) {
  static const auto record = base::json::record<Agent>("Agent", field("name", &Agent::name).required(),
                                                       field("model", &Agent::model).skip_if_none());
  return record;
}

const base::json::Record<Tavrin>& json_record(base::json::For<Tavrin>) {
  static const auto record =
      base::json::record<Tavrin>("Tavrin", field("template", &Tavrin::template_).skip_if_none());
  return record;
}

}  // namespace tavrin::meeting::notes::writer

namespace tavrin::meeting::notes {

const base::json::Union<NotesWriter>& json_union(base::json::For<NotesWriter>) {
  static const auto union_ =
      base::json::tagged<NotesWriter>("NotesWriter", "writer", "apple_intelligence", "rozodedu", "agent", "tavrin");
  return union_;
}

base::json::Result<std::string> read_summary(const base::json::Node& node) {
  if (node.is_null()) return std::string();
  if (node.is_string()) return node.string();
  if (node.is_array()) {
    std::string joined;
    bool all_strings = true;
    for (const auto& item : node.items()) {
      if (!item.is_string()) {
        all_strings = false;
        break;
      }
      const auto trimmed = base::unicode::trim(item.string());
      if (trimmed.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += trimmed;
    }
    if (all_strings) return joined;
  }
  return std::unexpected(node.error_at_end("data did not match any variant of untagged enum Summary"));
}

const base::json::Record<MeetingNotes>& json_record(base::json::For<MeetingNotes>) {
  using base::json::field;
  using N = MeetingNotes;
  static const auto record = base::json::record<N>(
      "MeetingNotes", field("title", &N::title).required(), field("summary", &N::summary).read_with(read_summary),
      field("generated_at_ms", &N::generated_at_ms), field("elapsed_ms", &N::elapsed_ms),
      field("excerpt_chars", &N::excerpt_chars), field("transcript_chars", &N::transcript_chars),
      field("written_by", &N::written_by).skip_if_none());
  return record;
}

}  // namespace tavrin::meeting::notes
