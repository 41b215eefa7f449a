#include "meeting/generator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::generator {
namespace {

using std::chrono::seconds;

// Writers with the agent Claude chosen, answering `answer` to every request and keeping it.
struct ScriptedAgent {
  std::string answer;
  std::vector<desktop::acp::AgentRun> runs;
  Writers writers() {
    Writers w = app_writers();
    w.availability = [] { return notes::WriterAvailability{std::nullopt, 0}; };
    w.settings = [] { return notes::WriterSettings{"opus", std::nullopt, app_settings::Agent::claude}; };
    w.agent = [this](const desktop::acp::AgentRun& run) -> base::Result<std::string> {
      runs.push_back(run);
      return answer;
    };
    return w;
  }
};

TEST(Generator, AgentAnswersAreReadFromTheirFirstBraceToTheirLast) {
  struct Case {
    const char* answer;
    const char* title;  // empty: the expected error below
    const char* error;
  };
  const Case cases[] = {
      {R"(Here you go: {"title": "Budget", "summary": "Numbers"} Hope it helps.)", "Budget", ""},
      {"```json\n{\"title\": \"Fenced\"}\n```", "Fenced", ""},
      {R"({"title": "A"} and {"title": "B"})", "", "The AI answered invalid JSON: trailing characters at line 1 column 16"},
      {R"({"title": "no end")", "", "The AI answered without JSON"},
      {R"(} before {)", "", "The AI answered without JSON"},
      {R"({"summary": "no title"})", "", "The AI answered invalid JSON: missing field `title` at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedAgent agent{c.answer, {}};
    auto result = notes("Write notes.", "1 Hello", seconds(5), agent.writers());
    if (*c.title) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(result->notes.title, c.title);
      EXPECT_EQ(result->agent_name, "Claude");
      EXPECT_EQ(result->agent_model, "opus");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(Generator, RequestCarriesTheAnswerShapeOfItsKind) {
  ScriptedAgent agent{R"({"title": "Intro"})", {}};
  auto chaptered = chapter("Find the chapter.", "1 Hi", seconds(3), agent.writers());
  ASSERT_TRUE(chaptered.has_value());
  EXPECT_EQ(chaptered->summary, "");
  EXPECT_FALSE(chaptered->same_topic);
  agent.answer = "{}";
  auto lines = chapter_lines("Lines.", "1 Hi", seconds(3), agent.writers());
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(lines->lines.empty());
  ASSERT_EQ(agent.runs.size(), 2u);
  EXPECT_EQ(agent.runs[0].request,
            "Find the chapter.\n\nAnswer with only a JSON object shaped like "
            R"({"title": "...", "summary": "...", "same_topic": true}, without code fences or any other text.)");
  EXPECT_EQ(agent.runs[1].request.substr(agent.runs[1].request.find("like ")),
            R"(like {"lines": [12, 13]}, without code fences or any other text.)");
  EXPECT_EQ(agent.runs[0].prompt, "1 Hi");
  EXPECT_EQ(agent.runs[0].model, "opus");
}

TEST(Generator, WriterChoiceDecidesTheRoad) {
  ScriptedAgent agent{R"({"title": "x"})", {}};
  Writers cloud = agent.writers();
  cloud.availability = [] { return notes::WriterAvailability{std::nullopt, notes::kCloudWriter}; };
  EXPECT_EQ(title("t", "p", seconds(1), cloud).error().text(), "Tavrin writes meeting summaries, not titles or chapters");
  EXPECT_EQ(notes("t", "p", seconds(1), cloud).error().text(), "Tavrin writes meeting summaries, not titles or chapters");

  Writers reason = agent.writers();
  reason.availability = [] { return notes::WriterAvailability{"Turn on Summaries in Meetings › Settings to write meeting notes", 0}; };
  EXPECT_EQ(chapter("t", "p", seconds(1), reason).error().text(),
            "Turn on Summaries in Meetings › Settings to write meeting notes");

  // An agent other than the one in the settings is not asked.
  Writers other = agent.writers();
  other.availability = [] { return notes::WriterAvailability{std::nullopt, 1}; };
  EXPECT_EQ(notes("t", "p", seconds(1), other).error().text(),
            "Choose an AI agent in Meetings › Settings › Summaries to write meeting notes");
  EXPECT_TRUE(agent.runs.empty());

  Writers failing = agent.writers();
  failing.agent = [](const desktop::acp::AgentRun&) -> base::Result<std::string> {
    return std::unexpected(base::Report("the agent exited").context("couldn't ask Claude"));
  };
  EXPECT_EQ(notes("t", "p", seconds(1), failing).error().text(), "couldn't ask Claude: the agent exited");
}

TEST(Generator, OnDeviceModelAnswersAndErrors) {
  struct Case {
    std::optional<std::string> json;
    std::optional<std::string> error;
    const char* expected;  // the title, or the error text
    bool ok;
  };
  const Case cases[] = {
      {R"({"title": "Standup", "summary": "s"})", std::nullopt, "Standup", true},
      {std::nullopt, "context-window: 5210 tokens over 4096", "the transcript exceeded the model context", false},
      {std::nullopt, "the context window is full", "the transcript exceeded the model context", false},
      {std::nullopt, "refused: unsafe", "the model refused the transcript", false},
      {std::nullopt, "busy", "busy", false},
      {std::nullopt, std::nullopt, "The on-device model failed", false},
      // No brace search on this road: the whole text is the record.
      {R"(ok {"title": "x"})", std::nullopt, "expected value at line 1 column 1", false},
  };
  for (const auto& c : cases) {
    Writers w = app_writers();
    w.availability = [] { return notes::WriterAvailability{std::nullopt, notes::kOnDeviceWriter}; };
    std::string seen_prompt;
    bool seen_title_only = false;
    std::uint64_t seen_ms = 0;
    w.model_notes = [&](const std::string&, const std::string& prompt, bool title_only, std::uint64_t ms) {
      seen_prompt = prompt;
      seen_title_only = title_only;
      seen_ms = ms;
      return BridgeAnswer{c.json, c.error};
    };
    auto result = title("t", std::string("a\0b", 3), std::chrono::milliseconds(1500), w);
    EXPECT_EQ(seen_prompt, "ab");
    EXPECT_TRUE(seen_title_only);
    EXPECT_EQ(seen_ms, 1500u);
    if (c.ok) {
      EXPECT_EQ(result.value(), c.expected);
    } else {
      EXPECT_EQ(result.error().text(), c.expected);
    }
  }
  Writers w = app_writers();
  w.availability = [] { return notes::WriterAvailability{std::nullopt, notes::kOnDeviceWriter}; };
  EXPECT_FALSE(notes(std::string("in\0structions", 13), "p", seconds(1), w).has_value());
  // Linux has no on-device model: its bridge answers as a missing one does.
  EXPECT_EQ(chapter("t", "p", seconds(1), w).error().text(), "The on-device model is unavailable.");
}

TEST(Generator, BridgeFailuresAreClassifiedByTheirPrefix) {
  using K = GenerationError::Kind;
  const struct {
    const char* text;
    K kind;
  } cases[] = {
      {"context-window: 4096", K::ContextExceeded},
      {"the context window is full", K::ContextExceeded},
      {"refused: guardrail", K::Refused},
      {"Refused: x", K::Message},
      {"context-window", K::Message},
      {"contextwindow", K::Message},
  };
  for (const auto& c : cases) {
    const GenerationError error = classify_bridge_error(c.text);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    if (c.kind == K::Message) {
      EXPECT_EQ(error.text(), c.text);
    }
  }
  EXPECT_EQ(classify_bridge_error("context-window: 1").text(), "the transcript exceeded the model context");
  EXPECT_EQ(classify_bridge_error("refused: guardrail").text(), "the model refused the transcript");
}

TEST(Generator, WriterAvailabilityFollowsTheSummariesChoice) {
  using S = app_settings::MeetingSummaries;
  using A = app_settings::Agent;
  struct Case {
    S summaries;
    std::optional<A> agent;
    std::uint8_t model;
    std::optional<std::string> reason;
    std::uint8_t writer;
  };
  const Case cases[] = {
      {S::tavrin, std::nullopt, 5, std::nullopt, notes::kCloudWriter},
      {S::agent, A::copilot, 5, std::nullopt, 3},
      {S::agent, std::nullopt, 0, "Choose an AI agent in Meetings › Settings › Summaries to write meeting notes", 0},
      {S::mac, std::nullopt, 4, "Requires a newer version of the system", 0},
      {S::mac, std::nullopt, 5, "The on-device model is unavailable", 0},
      {S::mac, std::nullopt, 0, std::nullopt, notes::kOnDeviceWriter},
      {S::off, std::nullopt, 0, std::nullopt, notes::kOnDeviceWriter},
      {S::off, A::claude, 3, "Turn on Summaries in Meetings › Settings to write meeting notes", 0},
  };
  for (const auto& c : cases) {
    const auto got = notes::writer_availability(c.summaries, c.agent, c.model);
    EXPECT_EQ(got.reason, c.reason);
    if (!c.reason) {
      EXPECT_EQ(got.writer, c.writer);
    }
  }
}

TEST(Generator, StoredSummaryReadsLeniently) {
  using base::json::Value;
  EXPECT_EQ(read_summary(Value()).value(), "");
  EXPECT_EQ(read_summary(Value("plain")).value(), "plain");
  EXPECT_EQ(read_summary(Value::parse(R"(["  one ", "", " two"])")).value(), "one two");
  EXPECT_EQ(read_summary(Value(3)).error().message(), "data did not match any variant of untagged enum Summary");
  EXPECT_FALSE(read_summary(Value::parse(R"(["a", 1])")).has_value());
}

// An agent adapter that, while it writes the notes, asks for a permission and for a file: both
// are refused, and what it received is kept beside the script for the test to read.
constexpr const char* kNosyAgent = R"(#!/bin/sh
read -r line; echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}}'
read -r line; echo '{"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1"}}'
read -r line; printf "%s\n" "$line" > "$0.prompt"
echo '{"jsonrpc":"2.0","id":"p1","method":"session/request_permission","params":{"sessionId":"s1","options":[{"optionId":"yes","kind":"allow_always","name":"Allow"}],"toolCall":{"toolCallId":"t1"}}}'
read -r reply; printf "%s\n" "$reply" > "$0.permission"
echo '{"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"sessionId":"s1","path":"/etc/passwd"}}'
read -r reply; printf "%s\n" "$reply" > "$0.file"
echo '{"jsonrpc":"2.0","id":8,"method":"terminal/create","params":{"sessionId":"s1","command":"rm"}}'
read -r reply; printf "%s\n" "$reply" > "$0.terminal"
echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"{\"title\": \"Plan\", "}}}}'
echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"\"summary\": \"We agreed.\"}"}}}}'
echo '{"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}}'
read -r line
)";

// One session of the adapter `script` started afresh, as the pool runs it, with the user's text
// of a failure.
base::Result<std::string> ask_script(const std::filesystem::path& script, const desktop::acp::AgentRun& run) {
  auto process = desktop::acp::start_agent({script, {}, "/usr/bin:/bin", false}, nullptr);
  if (!process) return std::unexpected(base::Report(process.error().text()));
  auto output = desktop::acp::run_session(*process, app_settings::Agent::claude, run.request, run.prompt,
                                          {run.model, run.effort}, std::chrono::steady_clock::now() + run.timeout, nullptr);
  if (!output) return std::unexpected(base::Report(desktop::acp::failure_from_error(output.error()).text()));
  return std::move(output->text);
}

TEST(GeneratorAgent, NotesSessionRefusesEveryToolAndPermissionRequest) {
  support::TempDir temp;
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string());
  const auto script = temp / "agent.sh";
  support::write_file(script, kNosyAgent);
  ::chmod(script.c_str(), 0700);

  Writers w = app_writers();
  w.availability = [] { return notes::WriterAvailability{std::nullopt, 0}; };
  w.settings = [] { return notes::WriterSettings{std::nullopt, std::nullopt, app_settings::Agent::claude}; };
  w.agent = [&](const desktop::acp::AgentRun& run) { return ask_script(script, run); };
  auto result = notes("Write notes.", "1 Alice: we agreed", seconds(30), w);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->notes.title, "Plan");
  EXPECT_EQ(result->notes.summary, "We agreed.");

  EXPECT_EQ(support::read_file(temp / "agent.sh.permission"),
            "{\"id\":\"p1\",\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":{\"outcome\":\"cancelled\"}}}\n");
  EXPECT_EQ(support::read_file(temp / "agent.sh.file"),
            "{\"error\":{\"code\":-32601,\"message\":\"Tavrin doesn't offer fs/read_text_file\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(support::read_file(temp / "agent.sh.terminal"),
            "{\"error\":{\"code\":-32601,\"message\":\"Tavrin doesn't offer terminal/create\"},\"id\":8,\"jsonrpc\":\"2.0\"}\n");
  const auto prompt = base::json::parse(support::read_file(temp / "agent.sh.prompt")).value();
  EXPECT_EQ(prompt["method"], "session/prompt");
  EXPECT_EQ(prompt["params"]["prompt"][0]["text"].get<std::string>().substr(0, 14), "Write notes.\n\n");
}

TEST(GeneratorAgent, AgentThatExitsGivesItsLastErrorLines) {
  support::TempDir temp;
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string());
  const auto script = temp / "quits.sh";
  support::write_file(script, "#!/bin/sh\nread -r line\necho one >&2\necho '   ' >&2\necho two >&2\necho three >&2\nexit 1\n");
  ::chmod(script.c_str(), 0700);
  desktop::acp::AgentRun run;
  run.timeout = seconds(30);
  auto answer = ask_script(script, run);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().alternate(), "the agent exited: one\ntwo\nthree");
}

}  // namespace
}  // namespace tavrin::meeting::generator
