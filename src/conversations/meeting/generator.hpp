#pragma once
// The meeting text generator: asks the writer chosen in the meeting settings (a coding agent or
// the on-device model) for notes, a title, a chapter or a chapter's lines as a JSON object, and
// reads the answer into its record. Every failure becomes one short message.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "desktop/acp/acp.hpp"
#include "meeting/notes/notes.hpp"

namespace tavrin::meeting::generator {

struct GeneratedNotes {
  std::string title;
  std::string summary;
};
const base::json::Record<GeneratedNotes>& json_record(base::json::For<GeneratedNotes>);

struct GeneratedChapter {
  std::string title;
  std::string summary;
  bool same_topic = false;
};
const base::json::Record<GeneratedChapter>& json_record(base::json::For<GeneratedChapter>);

struct GeneratedChapterLines {
  // Line numbers as the prompt numbered them; a negative one names no line.
  std::vector<std::int64_t> lines;
};
const base::json::Record<GeneratedChapterLines>& json_record(base::json::For<GeneratedChapterLines>);

struct GenerationError {
  enum class Kind : std::uint8_t { ContextExceeded, Refused, Message };
  Kind kind = Kind::Message;
  std::string message;

  static GenerationError of(std::string message) { return {Kind::Message, std::move(message)}; }
  std::string text() const;
};

template <class T>
using Result = std::expected<T, GenerationError>;

struct NotesResult {
  GeneratedNotes notes;
  std::optional<std::string> agent_name;     // absent for the on-device model
  std::optional<std::string> agent_model;    // the first writer-settings text; absent on-device
};

// What the on-device model's bridge hands back: a JSON text, or else an error text (or neither).
struct BridgeAnswer {
  std::optional<std::string> json;
  std::optional<std::string> error;
};

// The writers behind the generator, replaceable for tests. The defaults are the app's.
struct Writers {
  std::function<notes::WriterAvailability()> availability = &notes::notes_unavailable_reason;
  std::function<std::optional<notes::WriterSettings>()> settings = &notes::writer_settings_snapshot;
  std::function<base::Result<std::string>(const desktop::acp::AgentRun&)> agent = &desktop::acp::chosen_agent;
  // Notes (title_only false) or a title (true); the time-out in milliseconds.
  std::function<BridgeAnswer(const std::string& instructions, const std::string& prompt, bool title_only,
                             std::uint64_t timeout_ms)>
      model_notes;
  std::function<BridgeAnswer(const std::string&, const std::string&, std::uint64_t)> model_chapter;
  std::function<BridgeAnswer(const std::string&, const std::string&, std::uint64_t)> model_chapter_lines;
};
// The app's writers; the on-device model has no Linux form, so its bridge answers as a missing
// model does.
const Writers& app_writers();

using Timeout = std::chrono::nanoseconds;

Result<NotesResult> notes(std::string_view instructions, std::string_view prompt, Timeout timeout,
                          const Writers& writers = app_writers());
Result<std::string> title(std::string_view instructions, std::string_view prompt, Timeout timeout,
                          const Writers& writers = app_writers());
Result<GeneratedChapter> chapter(std::string_view instructions, std::string_view prompt, Timeout timeout,
                                 const Writers& writers = app_writers());
Result<GeneratedChapterLines> chapter_lines(std::string_view instructions, std::string_view prompt, Timeout timeout,
                                            const Writers& writers = app_writers());

// False when summaries are off or out of range; else whether a model writer (not the cloud
// service) can write now.
bool is_available(const Writers& writers = app_writers());

// A failure text of the on-device model's bridge as the generator's error: the context window
// ("context-window:" first, or "context window" anywhere), a refusal ("refused:" first), or the
// text itself.
GenerationError classify_bridge_error(std::string error);

// The time-out in whole milliseconds, saturated.
std::uint64_t timeout_ms(Timeout timeout);

// The answer's JSON object: from its first "{" through its last "}".
std::optional<std::string_view> locate_json(std::string_view answer);

// A stored summary: null, a string, or strings joined by single spaces after trimming.
base::json::Result<std::string> read_summary(const base::json::Value& value);

}  // namespace tavrin::meeting::generator
