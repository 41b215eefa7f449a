#include "meeting/generator.hpp"

#include <limits>

#include "app_settings/apply.hpp"
#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "model_bridge.h"

namespace tavrin::meeting::generator {

using base::json::field;

const base::json::Record<GeneratedNotes>& json_record(base::json::For<GeneratedNotes>) {
  static const auto record = base::json::record<GeneratedNotes>(
      "GeneratedNotes", field("title", &GeneratedNotes::title).required(), field("summary", &GeneratedNotes::summary));
  return record;
}

const base::json::Record<GeneratedChapter>& json_record(base::json::For<GeneratedChapter>) {
  static const auto record = base::json::record<GeneratedChapter>(
      "GeneratedChapter", field("title", &GeneratedChapter::title).required(),
      field("summary", &GeneratedChapter::summary), field("same_topic", &GeneratedChapter::same_topic));
  return record;
}

const base::json::Record<GeneratedChapterLines>& json_record(base::json::For<GeneratedChapterLines>) {
  static const auto record =
      base::json::record<GeneratedChapterLines>("GeneratedChapterLines", field("lines", &GeneratedChapterLines::lines));
  return record;
}

std::string GenerationError::text() const {
  switch (kind) {
    case Kind::ContextExceeded: return "the transcript exceeded the model context";
    case Kind::Refused: return "the model refused the transcript";
    case Kind::Message: return message;
  }
  return message;
}

namespace {

enum class GeneratedKind : std::uint8_t { notes, title, chapter, chapter_lines };

constexpr std::string_view answer_example(GeneratedKind kind) {
  switch (kind) {
    case GeneratedKind::notes: return R"({"title": "...", "summary": "..."})";
    case GeneratedKind::title: return R"({"title": "..."})";
    case GeneratedKind::chapter: return R"({"title": "...", "summary": "...", "same_topic": true})";
    case GeneratedKind::chapter_lines: return R"({"lines": [12, 13]})";
  }
  return "{}";
}

constexpr const char* kGeneratorNotWritten = "Tavrin writes meeting summaries, not titles or chapters";
constexpr const char* kGeneratorChooseAgent = "Choose an AI agent in Meetings › Settings › Summaries to write meeting notes";

// What the agent was asked, read as `T`; the agent's display name and model for notes.
struct AgentAnswer {
  std::string text;
  std::optional<std::string> name;
  std::optional<std::string> model;
};

Result<AgentAnswer> ask_agent(GeneratedKind kind, std::uint8_t writer, std::string_view instructions, std::string_view prompt,
                              Timeout timeout, const Writers& writers) {
  const auto settings = writers.settings();
  if (!settings || !settings->agent || static_cast<std::uint8_t>(*settings->agent) != writer)
    return std::unexpected(GenerationError::of(kGeneratorChooseAgent));
  desktop::acp::AgentRun run;
  run.writer = writer;
  run.request = std::string(instructions) + "\n\n" + "Answer with only a JSON object shaped like " +
                std::string(answer_example(kind)) + ", without code fences or any other text.";
  run.prompt = std::string(prompt);
  run.model = settings->agent_model;
  run.effort = settings->agent_effort;
  run.timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  auto answer = writers.agent(run);
  if (!answer) return std::unexpected(GenerationError::of(answer.error().alternate()));
  return AgentAnswer{std::move(*answer), std::string(desktop::acp::display_name(*settings->agent)), settings->agent_model};
}

template <class T>
Result<T> read_agent_json(std::string_view answer) {
  const auto json = locate_json(answer);
  if (!json) return std::unexpected(GenerationError::of("The AI answered without JSON"));
  auto record = base::json::read_text<T>(*json);
  if (!record) {
    const std::string error = record.error().text();
    return std::unexpected(
        GenerationError::of(desktop::i18n::translate_named("The AI answered invalid JSON: {error}", {{"error", error}})));
  }
  return std::move(*record);
}

template <class T>
Result<T> read_model_json(BridgeAnswer answer) {
  if (!answer.json) return std::unexpected(classify_bridge_error(answer.error ? std::move(*answer.error) : notes::model_failure_text()));
  auto record = base::json::read_text<T>(*answer.json);
  if (!record) return std::unexpected(GenerationError::of(record.error().text()));
  return std::move(*record);
}

// The on-device model takes C strings: instructions with a zero byte cannot be handed over, a
// prompt just loses its zero bytes.
Result<std::pair<std::string, std::string>> model_texts(std::string_view instructions, std::string_view prompt) {
  if (instructions.find('\0') != std::string_view::npos) {
    return std::unexpected(GenerationError::of("nul byte found in provided data at position: " +
                                               std::to_string(instructions.find('\0'))));
  }
  std::string cleaned;
  cleaned.reserve(prompt.size());
  for (char c : prompt) {
    if (c != '\0') cleaned.push_back(c);
  }
  return std::pair{std::string(instructions), std::move(cleaned)};
}

// Steps shared by every kind: the writer, then its road.
struct WriterRoad {
  std::uint8_t writer = 0;
  bool on_device = false;
};
Result<WriterRoad> pick_writer(const Writers& writers) {
  const auto availability = writers.availability();
  if (availability.reason) return std::unexpected(GenerationError::of(*availability.reason));
  if (availability.writer == notes::kOnDeviceWriter) return WriterRoad{availability.writer, true};
  if (availability.writer <= 4) return WriterRoad{availability.writer, false};
  return std::unexpected(GenerationError::of(kGeneratorNotWritten));
}

// One call of the model bridge: its JSON text, or else its failure text.
template <class Call>
BridgeAnswer ask_bridge(Call call) {
  char* error = nullptr;
  char* json = call(&error);
  BridgeAnswer answer;
  answer.json = notes::take_bridge_string(json);
  answer.error = notes::take_bridge_string(error);
  return answer;
}

}  // namespace

const Writers& app_writers() {
  static const Writers writers = [] {
    Writers w;
    w.model_notes = [](const std::string& instructions, const std::string& prompt, bool title_only, std::uint64_t ms) {
      return ask_bridge([&](char** error) {
        return tavrin_apple_intelligence_notes(instructions.c_str(), prompt.c_str(), title_only, ms, error);
      });
    };
    w.model_chapter = [](const std::string& instructions, const std::string& prompt, std::uint64_t ms) {
      return ask_bridge(
          [&](char** error) { return tavrin_apple_intelligence_chapter(instructions.c_str(), prompt.c_str(), ms, error); });
    };
    w.model_chapter_lines = [](const std::string& instructions, const std::string& prompt, std::uint64_t ms) {
      return ask_bridge([&](char** error) {
        return tavrin_apple_intelligence_chapter_lines(instructions.c_str(), prompt.c_str(), ms, error);
      });
    };
    return w;
  }();
  return writers;
}

std::uint64_t timeout_ms(Timeout timeout) {
  if (timeout.count() <= 0) return 0;
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return static_cast<std::uint64_t>(whole);
}

std::optional<std::string_view> locate_json(std::string_view answer) {
  const auto open = answer.find('{');
  const auto close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  return answer.substr(open, close - open + 1);
}

GenerationError classify_bridge_error(std::string error) {
  if (error.starts_with("context-window:") || error.find("context window") != std::string::npos)
    return {GenerationError::Kind::ContextExceeded, {}};
  if (error.starts_with("refused:")) return {GenerationError::Kind::Refused, {}};
  return GenerationError::of(std::move(error));
}

Result<NotesResult> notes(std::string_view instructions, std::string_view prompt, Timeout timeout,
                          const Writers& writers) {
  auto road = pick_writer(writers);
  if (!road) return std::unexpected(road.error());
  if (road->on_device) {
    auto texts = model_texts(instructions, prompt);
    if (!texts) return std::unexpected(texts.error());
    auto read = read_model_json<GeneratedNotes>(writers.model_notes(texts->first, texts->second, false, timeout_ms(timeout)));
    if (!read) return std::unexpected(read.error());
    return NotesResult{std::move(*read), std::nullopt, std::nullopt};
  }
  auto answer = ask_agent(GeneratedKind::notes, road->writer, instructions, prompt, timeout, writers);
  if (!answer) return std::unexpected(answer.error());
  auto read = read_agent_json<GeneratedNotes>(answer->text);
  if (!read) return std::unexpected(read.error());
  return NotesResult{std::move(*read), std::move(answer->name), std::move(answer->model)};
}

Result<std::string> title(std::string_view instructions, std::string_view prompt, Timeout timeout,
                          const Writers& writers) {
  auto road = pick_writer(writers);
  if (!road) return std::unexpected(road.error());
  Result<GeneratedNotes> read = std::unexpected(GenerationError{});
  if (road->on_device) {
    auto texts = model_texts(instructions, prompt);
    if (!texts) return std::unexpected(texts.error());
    read = read_model_json<GeneratedNotes>(writers.model_notes(texts->first, texts->second, true, timeout_ms(timeout)));
  } else {
    auto answer = ask_agent(GeneratedKind::title, road->writer, instructions, prompt, timeout, writers);
    if (!answer) return std::unexpected(answer.error());
    read = read_agent_json<GeneratedNotes>(answer->text);
  }
  if (!read) return std::unexpected(read.error());
  return std::move(read->title);
}

namespace {
template <class T>
Result<T> chapter_kind(GeneratedKind kind, std::string_view instructions, std::string_view prompt, Timeout timeout,
                       const Writers& writers) {
  auto road = pick_writer(writers);
  if (!road) return std::unexpected(road.error());
  if (road->on_device) {
    auto texts = model_texts(instructions, prompt);
    if (!texts) return std::unexpected(texts.error());
    const auto& call = kind == GeneratedKind::chapter ? writers.model_chapter : writers.model_chapter_lines;
    return read_model_json<T>(call(texts->first, texts->second, timeout_ms(timeout)));
  }
  auto answer = ask_agent(kind, road->writer, instructions, prompt, timeout, writers);
  if (!answer) return std::unexpected(answer.error());
  return read_agent_json<T>(answer->text);
}
}  // namespace

Result<GeneratedChapter> chapter(std::string_view instructions, std::string_view prompt, Timeout timeout,
                                 const Writers& writers) {
  return chapter_kind<GeneratedChapter>(GeneratedKind::chapter, instructions, prompt, timeout, writers);
}

Result<GeneratedChapterLines> chapter_lines(std::string_view instructions, std::string_view prompt, Timeout timeout,
                                            const Writers& writers) {
  return chapter_kind<GeneratedChapterLines>(GeneratedKind::chapter_lines, instructions, prompt, timeout, writers);
}

bool is_available(const Writers& writers) {
  const auto summaries = app_settings::meeting_summaries();
  if (summaries == app_settings::MeetingSummaries::off) return false;
  const auto availability = writers.availability();
  return !availability.reason && availability.writer != notes::kCloudWriter;
}

base::json::Result<std::string> read_summary(const base::json::Value& value) {
  auto node = base::json::tree_of(value);
  if (!node) return std::unexpected(node.error());
  return notes::read_summary(*node);
}

}  // namespace tavrin::meeting::generator
