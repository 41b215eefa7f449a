// The on-device model bridge on Linux. The bridge's own path is real: the arguments are decoded,
// each call builds its schema and options, the generation runs on a task of its own while the
// caller waits at most for the time-out, and the model's failures become the failure texts. Only
// the model behind it is a backend: Linux has none, so without a script the bridge answers as a
// system without one does (unavailable, no context, every generation failing with one sentence),
// which the callers handle already. TAVRIN_MODEL_FIXTURE scripts a model for tests.

#include "model_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/unicode_text.hpp"
#include "model_backend.hpp"

namespace {

using base::json::Value;
using model_bridge::Answer;
using model_bridge::Call;
using model_bridge::Failure;
using model_bridge::Property;
using model_bridge::Request;
using model_bridge::Schema;

constexpr const char* kNoModel = "The on-device model is unavailable.";
constexpr const char* kTimedOut = "The on-device model timed out.";

constexpr const char* kTitleDescription =
    "A short, specific meeting title of at most eight words, without dates or the word meeting";

Schema schema_of(Call call) {
  switch (call) {
    case Call::notes:
      return {"GeneratedNotes",
              {{"title", "string", kTitleDescription},
               {"summary", "string", "At most two short sentences on what the meeting covered and concluded"}}};
    case Call::title: return {"GeneratedTitle", {{"title", "string", kTitleDescription}}};
    case Call::chapter:
      return {"GeneratedChapter",
              {{"title", "string",
                "A short name of two to five words for what the new lines are about, lowercase except names, "
                "without the word meeting"},
               {"summary", "string", "One short sentence on what the new lines cover"},
               {"sameTopic", "boolean",
                "true when the new lines are still about the current chapter, false when the conversation moved to "
                "a different topic"}}};
    case Call::chapter_lines:
      return {"GeneratedChapterLines",
              {{"lines", "array of integers", "The L numbers of every line about the chapter after, in order"}}};
  }
  return {};
}

int maximum_response_tokens(Call call) {
  switch (call) {
    case Call::notes: return 220;
    case Call::title: return 60;
    case Call::chapter: return 120;
    case Call::chapter_lines: return 240;
  }
  return 0;
}

char* bridge_copy(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

char* fail(char** error, const std::string& text) {
  if (error) *error = bridge_copy(text);
  return nullptr;
}

// The generation's outcome: the result record's JSON text, or the failure text.
struct Outcome {
  bool ok = false;
  std::string text;
};

// The model's failure as the bridge words it: the context window for every call; refusals and
// guardrail stops only for the chapter calls, whose callers treat them apart; else the
// platform's own description.
Outcome failure_text(Call call, const Failure& failure) {
  const bool chapter_call = call == Call::chapter || call == Call::chapter_lines;
  switch (failure.kind) {
    case Failure::Kind::context_window: return {false, "context-window: " + failure.description};
    case Failure::Kind::refusal:
    case Failure::Kind::guardrail:
      if (chapter_call) return {false, "refused: " + failure.description};
      break;
    case Failure::Kind::other: break;
  }
  return {false, failure.description};
}

// Reads the generated properties into the call's result record.
Outcome result_record(Call call, const Value& generated) {
  const auto property = [&](const char* name, bool (Value::*is)() const noexcept) -> const Value* {
    if (!generated.is_object()) return nullptr;
    const auto it = generated.find(name);
    return it != generated.end() && ((*it).*is)() ? &*it : nullptr;
  };
  const auto missing = [](const char* name) {
    return Outcome{false, std::string("The generated content has no readable property ") + name};
  };
  Value out = Value::object();
  const Value* title = property("title", &Value::is_string);
  switch (call) {
    case Call::notes:
    case Call::title: {
      if (!title) return missing("title");
      out["title"] = *title;
      if (call == Call::title) {
        out["summary"] = "";
        break;
      }
      const Value* summary = property("summary", &Value::is_string);
      if (!summary) return missing("summary");
      out["summary"] = *summary;
      break;
    }
    case Call::chapter: {
      const Value* summary = property("summary", &Value::is_string);
      const Value* same = property("sameTopic", &Value::is_boolean);
      if (!title) return missing("title");
      if (!summary) return missing("summary");
      if (!same) return missing("sameTopic");
      out["title"] = *title;
      out["summary"] = *summary;
      out["same_topic"] = *same;
      break;
    }
    case Call::chapter_lines: {
      const Value* lines = property("lines", &Value::is_array);
      if (!lines) return missing("lines");
      Value numbers = Value::array();
      for (const Value& n : *lines) {
        if (!n.is_number_integer()) return missing("lines");
        numbers.push_back(n.get<std::int64_t>());
      }
      out["lines"] = std::move(numbers);
      break;
    }
  }
  return {true, out.dump(-1, ' ', false, Value::error_handler_t::replace)};
}

// What the waiting caller and the generation's task share; the task may outlive the call.
struct BlockingResult {
  std::mutex lock;
  std::condition_variable done;
  std::optional<Outcome> outcome;
};

// Runs the generation on a task of its own and waits for it at most `timeout_ms`: a late answer
// is left in the task's box, which nobody reads again.
Outcome run_blocking(model_bridge::Backend& backend, const Request& request) {
  Answer answer;
  try {
    answer = backend.answer(request);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  auto box = std::make_shared<BlockingResult>();
  const Call call = request.call;
  try {
    std::thread([box, call, answer = std::move(answer)] {
      if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
      Outcome outcome;
      try {
        outcome = std::holds_alternative<Failure>(answer.outcome)
                      ? failure_text(call, std::get<Failure>(answer.outcome))
                      : result_record(call, std::get<Value>(answer.outcome));
      } catch (const std::exception& e) {
        outcome = {false, e.what()};
      }
      std::lock_guard hold(box->lock);
      box->outcome = std::move(outcome);
      box->done.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  std::unique_lock hold(box->lock);
  // A time-out of centuries is no time-out; capped so that the deadline cannot overflow.
  const auto timeout = std::chrono::milliseconds(std::min<std::uint64_t>(request.timeout_ms, std::uint64_t{1} << 40));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!box->done.wait_until(hold, deadline, [&] { return box->outcome.has_value(); })) return {false, kTimedOut};
  return *box->outcome;
}

char* generate(Call call, const char* instructions, const char* prompt, std::uint64_t timeout_ms, char** error) {
  const auto backend = model_bridge::active_backend();
  if (!backend || !instructions || !prompt) return fail(error, kNoModel);
  Request request;
  request.call = call;
  request.instructions = base::unicode::utf8_lossy(instructions);
  request.prompt = base::unicode::utf8_lossy(prompt);
  request.schema = schema_of(call);
  request.maximum_response_tokens = maximum_response_tokens(call);
  request.timeout_ms = timeout_ms;
  const Outcome outcome = run_blocking(*backend, request);
  if (!outcome.ok) return fail(error, outcome.text);
  return bridge_copy(outcome.text);
}

}  // namespace

extern "C" {

int32_t tavrin_apple_intelligence_availability(void) {
  const auto backend = model_bridge::active_backend();
  return backend ? backend->availability() : 5;
}

intptr_t tavrin_apple_intelligence_context_size(void) {
  const auto backend = model_bridge::active_backend();
  return backend ? backend->context_size() : 0;
}

char* tavrin_apple_intelligence_notes(const char* instructions, const char* prompt, bool title_only,
                                      uint64_t timeout_ms, char** error) {
  return generate(title_only ? Call::title : Call::notes, instructions, prompt, timeout_ms, error);
}

char* tavrin_apple_intelligence_chapter(const char* instructions, const char* prompt, uint64_t timeout_ms,
                                        char** error) {
  return generate(Call::chapter, instructions, prompt, timeout_ms, error);
}

char* tavrin_apple_intelligence_chapter_lines(const char* instructions, const char* prompt, uint64_t timeout_ms,
                                              char** error) {
  return generate(Call::chapter_lines, instructions, prompt, timeout_ms, error);
}

void tavrin_apple_intelligence_free_string(char* text) { std::free(text); }

}  // extern "C"
