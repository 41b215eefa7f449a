#include "desktop/events/voice_event.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/events/event_tail.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::events {
namespace {

namespace fs = std::filesystem;

TEST(VoiceEvents, ShortSessionLines) {
  const VoiceEvent session[] = {
      event::SessionStarted{1},
      event::State{2, ListenerState::listening, "USB Mic"},
      event::Dictation{3, DictationPhase{DictationPhaseWord::pasted, std::nullopt}, "", std::nullopt, std::nullopt},
      event::Command{4, "", std::nullopt, CommandOutcome{CommandOutcomeWord::ignored, std::nullopt}, ""},
      event::ApiServerStarted{5, 8123},
  };
  const char* lines[] = {
      R"({"kind":"session_started","timestamp_ms":1})",
      R"({"kind":"state","timestamp_ms":2,"state":"listening","device":"USB Mic"})",
      R"({"kind":"dictation","timestamp_ms":3,"phase":"pasted","text":""})",
      R"({"kind":"command","timestamp_ms":4,"heard":"","command":null,"outcome":"ignored","context":""})",
      R"({"kind":"api_server_started","timestamp_ms":5,"port":8123})",
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(event_json(session[i]), lines[i]);
    auto back = parse_event(lines[i]);
    ASSERT_TRUE(back) << lines[i] << ": " << back.error().text();
    EXPECT_EQ(*back, session[i]) << lines[i];
  }
}

TEST(VoiceEvents, FailuresReasonsAndProcessing) {
  const VoiceEvent failed = event::Dictation{7, DictationPhase::failure("no speech"), "", std::nullopt, "silence"};
  EXPECT_EQ(event_json(failed),
            R"({"kind":"dictation","timestamp_ms":7,"phase":{"failed":"no speech"},"text":"","reason":"silence"})");
  EXPECT_EQ(*parse_event(event_json(failed)), failed);
  const VoiceEvent processed = event::Dictation{8, DictationPhase{DictationPhaseWord::edited, std::nullopt}, "",
                                                history::DictationProcessing{"tone", 12, std::nullopt}, std::nullopt};
  EXPECT_EQ(event_json(processed),
            R"({"kind":"dictation","timestamp_ms":8,"phase":"edited","text":"","processing":{"profile":"tone","latency_ms":12}})");
  const VoiceEvent command = event::Command{9, "", "open", CommandOutcome::failure("denied"), "x"};
  EXPECT_EQ(*parse_event(event_json(command)), command);
}

TEST(VoiceEvents, ReadingRules) {
  struct Case {
    const char* line;
    bool reads;
  };
  const Case cases[] = {
      {R"({"timestamp_ms":5,"kind":"api_server_stopped"})", true},
      {R"({"kind":"dictation","timestamp_ms":5,"phase":"pasted"})", true},
      {R"({"kind":"command","timestamp_ms":5,"heard":"","outcome":"woke"})", true},
      {R"({"kind":"api_server_stopped","timestamp_ms":5,"extra":[1,2]})", true},
      {"{\"kind\":\"api_server_stopped\",\"timestamp_ms\":5}\r", true},
      {R"({"kind":"context","timestamp_ms":5,"application":null})", true},
      {R"({"kind":"api_server_started","timestamp_ms":5,"port":70000})", false},
      {R"({"kind":"shutdown","timestamp_ms":5})", false},
      {R"({"kind":"api_server_stopped"})", false},
      {R"({"kind":"api_server_stopped","timestamp_ms":5,"timestamp_ms":6})", false},
      {R"({"kind":"api_server_stopped","kind":"api_server_stopped","timestamp_ms":5})", false},
      {R"({"kind":"api_server_stopped","timestamp_ms":5}x)", false},
      {R"({"kind":"dictation","timestamp_ms":5,"phase":{"failed":3}})", false},
      {R"({"kind":"dictation","timestamp_ms":5,"phase":"exploded"})", false},
      {R"({"timestamp_ms":5})", false},
      // The listener state: a word, or a one-key object holding null or an empty object.
      {R"({"kind":"state","timestamp_ms":5,"state":{"dictating":{}},"device":""})", true},
      {R"({"kind":"state","timestamp_ms":5,"state":{"stopping":null},"device":""})", true},
      {R"({"kind":"state","timestamp_ms":5,"state":{"dictating":1},"device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":{"dictating":{"x":1}},"device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":{"napping":{}},"device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":{},"device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":{"sleeping":{},"listening":{}},"device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":"Dictating","device":""})", false},
      {R"({"kind":"state","timestamp_ms":5,"state":2,"device":""})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_event(c.line).has_value(), c.reads) << c.line;
  const auto dictation = parse_event(R"({"kind":"dictation","timestamp_ms":5,"phase":"pasted"})");
  EXPECT_EQ(std::get<event::Dictation>(*dictation).text, "");
  const auto state = parse_event(R"({"kind":"state","timestamp_ms":5,"state":{"dictating":{}},"device":""})");
  EXPECT_EQ(std::get<event::State>(*state).state, ListenerState::dictating);
  const auto unknown = parse_event(R"({"kind":"state","timestamp_ms":5,"state":"napping","device":""})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("`sleeping`, `listening`, `dictating`, `transcribing`, `stopping`"),
            std::string::npos)
      << unknown.error().text();
}

class Tail : public ::testing::Test {
 protected:
  void append(const std::string& bytes) {
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    out << bytes;
  }
  support::TempDir dir_;
  fs::path log_ = dir_ / "live.ndjson";
  EventTail tail_{log_};
};

TEST_F(Tail, ReadsAppendedLinesAndReassemblesPieces) {
  ASSERT_TRUE(tail_.poll());  // no file yet: nothing, no error
  EXPECT_TRUE(tail_.events().empty());
  append(R"({"kind":"session_started","timestamp_ms":1})"
         "\n"
         R"({"kind":"context","timestamp_ms":2,"application":"Mail"})"
         "\nnot json\n"
         R"({"kind":"api_server_st)");
  ASSERT_TRUE(tail_.poll());
  EXPECT_EQ(tail_.events().size(), 2U);
  EXPECT_EQ(tail_.context(), std::optional<std::optional<std::string>>(std::string("Mail")));
  append("opped\",\"timestamp_ms\":3}\n");
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), 3U);
  EXPECT_EQ(tail_.events().back(), VoiceEvent(event::ApiServerStopped{3}));

  // A new session forgets the old one.
  append(R"({"kind":"session_started","timestamp_ms":4})"
         "\n");
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), 1U);
  EXPECT_EQ(tail_.context(), std::nullopt);
}

TEST_F(Tail, ASessionStartMidPollForgetsWhatCameBefore) {
  append(R"({"kind":"context","timestamp_ms":1,"application":"Mail"})"
         "\n"
         R"({"kind":"api_server_stopped","timestamp_ms":2})"
         "\n"
         R"({"kind":"session_started","timestamp_ms":3})"
         "\n"
         R"({"kind":"api_server_stopped","timestamp_ms":4})"
         "\n");
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), 2U);
  EXPECT_EQ(tail_.events()[0], VoiceEvent(event::SessionStarted{3}));
  EXPECT_EQ(tail_.context(), std::nullopt);
  append(R"({"kind":"context","timestamp_ms":5,"application":null})"
         "\n");
  ASSERT_TRUE(tail_.poll());
  // An application of null is "none", which differs from unset.
  EXPECT_EQ(tail_.context(), std::optional<std::optional<std::string>>(std::optional<std::string>()));
}

TEST_F(Tail, OverlongLineIsSkippedAndRetentionIsBounded) {
  append(std::string(EventTail::kLineLimit + 1, 'x') + "\n");
  for (int i = 0; i < 1'100; ++i) {
    append(R"({"kind":"api_server_stopped","timestamp_ms":)" + std::to_string(i) + "}\n");
  }
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), EventTail::kRetained);
  EXPECT_EQ(tail_.events().front().timestamp_ms(), 76U);
}

TEST_F(Tail, TruncationReplacementAndRemovalReset) {
  append(R"({"kind":"api_server_stopped","timestamp_ms":1})"
         "\n");
  ASSERT_TRUE(tail_.poll());
  fs::resize_file(log_, 0);
  ASSERT_TRUE(tail_.poll());
  EXPECT_TRUE(tail_.events().empty());
  append(R"({"kind":"api_server_stopped","timestamp_ms":2})"
         "\n");
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), 1U);
  EXPECT_EQ(tail_.events()[0].timestamp_ms(), 2U);

  // Replaced by a longer file: read from its first byte.
  const fs::path other = dir_ / "other";
  support::write_file(other, std::string(R"({"kind":"api_server_stopped","timestamp_ms":3})") + "\n" +
                                 R"({"kind":"api_server_stopped","timestamp_ms":4})" + "\n");
  fs::rename(other, log_);
  ASSERT_TRUE(tail_.poll());
  ASSERT_EQ(tail_.events().size(), 2U);
  EXPECT_EQ(tail_.events()[0].timestamp_ms(), 3U);

  fs::remove(log_);
  ASSERT_TRUE(tail_.poll());
  EXPECT_TRUE(tail_.events().empty());
}

}  // namespace
}  // namespace tavrin::desktop::events
