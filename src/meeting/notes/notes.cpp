#include "meeting/notes/notes.hpp"

#include "app_settings/apply.hpp"
#include "base/json_record.hpp"

namespace tavrin::meeting::notes {

base::json::Result<std::string> notes_json(const MeetingNotes& notes) {
  return base::json::write_text(notes, base::json::Style::pretty);
}

std::optional<std::string> writer_agent_name(std::string_view agent) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"claude", "Claude"}, {"codex", "Codex"}, {"rozodedu", "RozoDedu"}, {"copilot", "GitHub Copilot"}, {"cursor", "Cursor"}};
  for (const auto& [id, name] : kNames) {
    if (id == agent) return std::string(name);
  }
  return std::nullopt;
}

std::string model_failure_text() { return "Apple Intelligence failed"; }

std::optional<WriterSettings> writer_settings_snapshot() {
  if (!app_settings::settings_snapshot()) return std::nullopt;
  const auto agent = app_settings::published_values().meeting_agent;
  return WriterSettings{agent.model, agent.effort, agent.agent};
}

std::uint8_t apple_intelligence_availability() { return 5; }

WriterAvailability writer_availability(app_settings::MeetingSummaries summaries,
                                       std::optional<app_settings::Agent> agent, std::uint8_t model_availability) {
  using app_settings::MeetingSummaries;
  switch (summaries) {
    case MeetingSummaries::tavrin: return {std::nullopt, kCloudWriter};
    case MeetingSummaries::agent:
      if (!agent) return {"Choose an AI agent in Meetings › Settings › Summaries to write meeting notes", 0};
      return {std::nullopt, static_cast<std::uint8_t>(*agent)};
    case MeetingSummaries::mac: {
      static constexpr const char* kReasons[] = {
          "", "This Mac does not support Apple Intelligence", "Turn on Apple Intelligence in System Settings to use this",
          "The Apple Intelligence model is still downloading", "Requires macOS 26 or later"};
      if (model_availability == 0) return {std::nullopt, kOnDeviceWriter};
      if (model_availability < 5) return {kReasons[model_availability], 0};
      return {"Apple Intelligence is unavailable", 0};
    }
    case MeetingSummaries::off: break;
  }
  if (model_availability == 0) return {std::nullopt, kOnDeviceWriter};
  return {"Turn on Summaries in Meetings › Settings to write meeting notes", 0};
}

WriterAvailability notes_unavailable_reason() {
  const auto settings = writer_settings_snapshot();
  return writer_availability(app_settings::meeting_summaries(), settings ? settings->agent : std::nullopt,
                             apple_intelligence_availability());
}

}  // namespace tavrin::meeting::notes

namespace tavrin::meeting::notes::writer {

const base::json::Record<OnDevice>& json_record(base::json::For<OnDevice>) { static const auto record = base::json::record<OnDevice>("OnDevice");
  return record;
}

const base::json::Record<Agent>& json_record(base::json::For<Agent>) {
  static const auto record =
      base::json::record<Agent>("Agent", base::json::field("agent", &Agent::agent).required());
  return record;
}

const base::json::Record<Cloud>& json_record(base::json::For<Cloud>) { static const auto record = base::json::record<Cloud>("Cloud");
  return record;
}

}  // namespace tavrin::meeting::notes::writer

namespace tavrin::meeting::notes {

const base::json::Union<NotesWriter>& json_union(base::json::For<NotesWriter>) {
  static const auto union_ =
      base::json::tagged<NotesWriter>("NotesWriter", "writer", "on_device", "agent", "cloud");
  return union_;
}

const base::json::Record<MeetingNotes>& json_record(base::json::For<MeetingNotes>) {
  using base::json::field;
  using N = MeetingNotes;
  static const auto record = base::json::record<N>(
      "MeetingNotes", field("title", &N::title), field("summary", &N::summary),
      field("transcript_chars", &N::transcript_chars), field("excerpt_chars", &N::excerpt_chars),
      field("generated_at_ms", &N::generated_at_ms), field("elapsed_ms", &N::elapsed_ms),
      field("written_by", &N::written_by));
  return record;
}

}  // namespace tavrin::meeting::notes
