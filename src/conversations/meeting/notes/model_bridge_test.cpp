// The model bridge's own path over the scripted model that TAVRIN_MODEL_FIXTURE names: the
// availability, the schemas and options each call sends, the failure texts, and the time-out.

#include <gtest/gtest.h>

#include <sstream>

#include "app_settings/apply.hpp"
#include "base/json_value.hpp"
#include "meeting/generator.hpp"
#include "meeting/notes/notes.hpp"
#include "model_bridge.h"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

// A script in its own file (the bridge reads each path once), with calls logged beside it.
struct Script {
  support::TempDir dir;
  std::optional<support::ScopedEnv> env;
  explicit Script(Value script, const std::string& name = "model.json") { load(std::move(script), name); }
  void load(Value script, const std::string& name) {
    script["log"] = (dir / "calls.ndjson").string();
    support::write_file(dir / name, script.dump());
    env.reset();
    env.emplace("TAVRIN_MODEL_FIXTURE", (dir / name).string());
  }
  std::vector<Value> calls() const {
    std::vector<Value> out;
    std::istringstream lines(support::read_file(dir / "calls.ndjson"));
    for (std::string line; std::getline(lines, line);) out.push_back(Value::parse(line));
    return out;
  }
};

// The bridge's text for one call: the result, else "error: " and the failure.
std::string ask(char* (*call)(char**)) {
  char* error = nullptr;
  char* result = call(&error);
  if (result) {
    EXPECT_EQ(error, nullptr);
    return take_bridge_string(result).value();
  }
  return "error: " + take_bridge_string(error).value_or("(none)");
}

generator::Writers on_device() {
  generator::Writers writers = generator::app_writers();
  writers.availability = [] { return WriterAvailability{std::nullopt, kOnDeviceWriter}; };
  return writers;
}

TEST(ModelFixture, AvailabilityCodesGiveTheWriterOrItsReason) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE = desktop::i18n::UiLanguage::english;
  using S = app_settings::MeetingSummaries;
  struct Case {
    std::int32_t code;
    S summaries;
    const char* reason;  // empty: the on-device writer
  };
  const Case cases[] = {
      {0, S::off, ""},
      {1, S::mac, "This computer does not support the on-device model"},
      {2, S::mac, "Turn on the on-device model in the system settings to use this"},
      {3, S::mac, "The on-device model is still downloading"},
      {4, S::mac, "Requires a newer version of the system"},
      {7, S::mac, "The on-device model is unavailable"},
      {-1, S::mac, "The on-device model is unavailable"},
      {3, S::off, "Turn on Summaries in Meetings › Settings to write meeting notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Script script(Value::object({{"availability", c.code}, {"context_size", 4096}}));
    base::ManualClock clock;
    AvailabilityCache cache(&tavrin_apple_intelligence_availability, clock);
    const auto got = writer_availability(c.summaries, std::nullopt, cache.get());
    if (*c.reason) {
      EXPECT_EQ(got.reason, c.reason);
    } else {
      EXPECT_EQ(got.reason, std::nullopt);
      EXPECT_EQ(got.writer, kOnDeviceWriter);
      EXPECT_EQ(context_size_of(got, &tavrin_apple_intelligence_context_size), 4096u);
    }
  }
}

TEST(ModelFixture, EachCallSendsItsSchemaAndOptions) {
  Script script(Value::parse(R"({"availability": 0,
      "notes": [{"answer": {"title": "Budget", "summary": "ignored"}}, {"answer": {"title": "Q3", "summary": "Agreed."}}],
      "chapter": [{"answer": {"title": "hiring", "summary": "Who joins.", "sameTopic": true}}],
      "chapter_lines": [{"answer": {"lines": [3, -1]}}]})"));
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("Write a title.", "[00:01] You: hi", true, 5000, e); }),
            R"({"title":"Budget","summary":""})");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("i", "p", false, 5000, e); }),
            R"({"title":"Q3","summary":"Agreed."})");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_chapter("i", "p", 5000, e); }),
            R"({"title":"hiring","summary":"Who joins.","same_topic":true})");
  // Through the generator: a negative line number reads as a number, not as a failure.
  const auto lines = generator::chapter_lines("i", "p", 5s, on_device());
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  EXPECT_EQ(lines->lines, (std::vector<std::int64_t>{3, -1}));

  const auto calls = script.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["function"], "notes");
  EXPECT_EQ(calls[0]["instructions"], "Write a title.");
  EXPECT_EQ(calls[0]["prompt"], "[00:01] You: hi");
  EXPECT_EQ(calls[0]["schema"]["name"], "GeneratedTitle");
  ASSERT_EQ(calls[0]["schema"]["properties"].size(), 1u);
  EXPECT_EQ(calls[0]["schema"]["properties"][0]["name"], "title");
  EXPECT_EQ(calls[0]["maximum_response_tokens"], 60);
  EXPECT_EQ(calls[0]["temperature"], 0.2);
  EXPECT_EQ(calls[0]["timeout_ms"], 5000);
  EXPECT_EQ(calls[1]["schema"]["name"], "GeneratedNotes");
  EXPECT_EQ(calls[1]["maximum_response_tokens"], 220);
  EXPECT_EQ(calls[2]["schema"]["properties"][2]["name"], "sameTopic");
  EXPECT_EQ(calls[2]["maximum_response_tokens"], 120);
  EXPECT_EQ(calls[3]["function"], "chapter_lines");
  EXPECT_EQ(calls[3]["maximum_response_tokens"], 240);
}

TEST(ModelFixture, FailuresAreWordedAsEachCallerExpects) {
  Script script(Value::parse(R"({"availability": 0,
      "notes": [{"failure": "refusal", "description": "May contain sensitive content"},
                {"failure": "context_window", "description": "4096 tokens"},
                {"failure": "error", "description": "The model is busy"}],
      "chapter": [{"failure": "guardrail", "description": "unsafe"}],
      "chapter_lines": [{"failure": "refusal", "description": "no"}, {"answer": {"lines": "3"}}]})"));
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("i", "p", false, 1000, e); }),
            "error: May contain sensitive content");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("i", "p", false, 1000, e); }),
            "error: context-window: 4096 tokens");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("i", "p", false, 1000, e); }),
            "error: The model is busy");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_chapter("i", "p", 1000, e); }), "error: refused: unsafe");
  EXPECT_EQ(generator::chapter_lines("i", "p", 1s, on_device()).error().text(), "the model refused the transcript");
  // An answer without the schema's property fails as the platform does; so does an empty queue.
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_chapter_lines("i", "p", 1000, e); }),
            "error: The generated content has no readable property lines");
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_chapter_lines("i", "p", 1000, e); }),
            "error: the model fixture has no answer left for chapter_lines");
  // Null arguments never reach the model.
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_chapter(nullptr, "p", 1000, e); }),
            "error: The on-device model is unavailable.");
  EXPECT_EQ(script.calls().size(), 7u);
}

TEST(ModelFixture, ALateAnswerIsNeverHandedToTheNextCall) {
  Script script(Value::parse(R"({"availability": 0,
      "notes": [{"answer": {"title": "Late", "summary": ""}, "delay_ms": 200},
                {"answer": {"title": "Next", "summary": ""}}]})"));
  EXPECT_EQ(ask([](char** e) { return tavrin_apple_intelligence_notes("i", "p", true, 50, e); }),
            "error: The on-device model timed out.");
  const auto next = generator::title("i", "p", 30s, on_device());
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(*next, "Next");
  std::this_thread::sleep_for(300ms);  // the late task ends and stores into a box nobody reads
}

TEST(WriterChoice, AppliedSettingsDecideTheWriter) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE = desktop::i18n::UiLanguage::english;
  using S = app_settings::MeetingSummaries;
  const auto with = [](S summaries, std::optional<app_settings::Agent> agent, std::optional<std::string> model) {
    app_settings::AppSettings settings;
    settings.ui_language = "en";
    settings.meetings.summaries = summaries;
    settings.meetings.agent = agent;
    settings.meetings.agent_model = std::move(model);
    app_settings::apply(settings);
  };
  with(S::tavrin, std::nullopt, std::nullopt);
  EXPECT_EQ(notes_unavailable_reason().writer, kCloudWriter);
  EXPECT_EQ(notes_context_size(), 0u);
  with(S::agent, std::nullopt, "   ");
  EXPECT_EQ(notes_unavailable_reason().reason,
            "Choose an AI agent in Meetings › Settings › Summaries to write meeting notes");
  EXPECT_EQ(writer_settings_snapshot()->agent_model, std::nullopt);
  with(S::agent, app_settings::Agent::claude, " opus ");
  EXPECT_EQ(notes_unavailable_reason().writer, 0);
  EXPECT_EQ(notes_context_size(), 32000u);
  EXPECT_EQ(writer_settings_snapshot()->agent_model, " opus ");
  with(S::mac, std::nullopt, std::nullopt);
  EXPECT_EQ(notes_unavailable_reason().reason, "The on-device model is unavailable");
  with(S::off, std::nullopt, std::nullopt);
  EXPECT_EQ(notes_unavailable_reason().reason, "Turn on Summaries in Meetings › Settings to write meeting notes");
  app_settings::apply(app_settings::AppSettings{});
}

}  // namespace
}  // namespace tavrin::meeting::notes
