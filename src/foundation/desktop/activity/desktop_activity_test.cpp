#include "desktop/activity/desktop_activity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::activity {
namespace {

namespace fs = std::filesystem;
using namespace events;

DictationPhase phase(DictationPhaseWord word) { return {word, std::nullopt}; }
CommandOutcome outcome(CommandOutcomeWord word) { return {word, std::nullopt}; }

TEST(ActivityDescriptions, OneLinePerRecord) {
  const history::DictationProcessing tone{"tone", 42, std::nullopt};
  const history::DictationProcessing fell{"tone", 42, "timeout"};
  struct Case {
    VoiceEvent event;
    const char* text;
  };
  const Case cases[] = {
      {event::SessionStarted{1}, "Tavrin session started"},
      {event::State{1, ListenerState::sleeping, "Mic"}, "Voice commands went to sleep"},
      {event::State{1, ListenerState::listening, "Mic"}, "Voice commands resumed on Mic"},
      {event::State{1, ListenerState::dictating, "Mic"}, "Dictation started on Mic"},
      {event::State{1, ListenerState::transcribing, "Mic"}, "Dictation is being transcribed"},
      {event::State{1, ListenerState::stopping, "Mic"}, "Tavrin is stopping"},
      {event::Transcript{1, TranscriptPhase::started, 0, ""}, "Speech recognition started"},
      {event::Transcript{1, TranscriptPhase::updated, 0, ""}, "Heard speech so far"},
      {event::Transcript{1, TranscriptPhase::updated, 0, "hi"}, "Heard \"hi\" so far"},
      {event::Transcript{1, TranscriptPhase::completed, 420, "hi"}, "Heard \"hi\" in 420 ms"},
      {event::Transcript{1, TranscriptPhase::completed, 420, ""}, "Transcribed in 420 ms"},
      {event::Command{1, "", std::nullopt, outcome(CommandOutcomeWord::ignored), ""}, "Ignored \"speech\""},
      {event::Command{1, "wake up", std::nullopt, outcome(CommandOutcomeWord::woke), ""}, "\"wake up\" woke Tavrin"},
      {event::Command{1, "sleep", std::nullopt, outcome(CommandOutcomeWord::slept), ""},
       "\"sleep\" put voice commands to sleep"},
      {event::Command{1, "", std::nullopt, outcome(CommandOutcomeWord::submitted), ""},
       "Sent an unmatched command for \"speech\""},
      {event::Command{1, "go", "open", outcome(CommandOutcomeWord::executed), ""}, "Ran open for \"go\""},
      {event::Command{1, "go", std::nullopt, CommandOutcome::failure("denied"), ""},
       "Could not run an unmatched command: denied"},
      {event::Dictation{1, phase(DictationPhaseWord::started), "", std::nullopt, std::nullopt}, "Dictation started"},
      {event::Dictation{1, phase(DictationPhaseWord::discarded), "", std::nullopt, "short"},
       "A brief dictation was discarded"},
      {event::Dictation{1, phase(DictationPhaseWord::meeting_pasted), "", std::nullopt, std::nullopt},
       "New meeting transcript was pasted"},
      {event::Dictation{1, phase(DictationPhaseWord::pasted), "", tone, std::nullopt},
       "Dictation paste sent · tone profile · 42 ms"},
      {event::Dictation{1, phase(DictationPhaseWord::pasted), "", fell, std::nullopt},
       "Dictation paste sent · tone profile fell back to raw after 42 ms: timeout"},
      {event::Dictation{1, DictationPhase::failure("no network"), "", std::nullopt, std::nullopt},
       "Dictation failed: no network"},
      {event::Context{1, "Mail"}, "Context changed to Mail"},
      {event::Context{1, std::nullopt}, "Foreground context became unavailable"},
      {event::ApiServerStarted{1, 8123}, "Local API started on port 8123"},
      {event::ApiServerStopped{1}, "Local API stopped"},
      {event::ApiAuthFailed{1, "POST", "/v1/dictation"}, "Rejected unauthenticated POST /v1/dictation"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.event), c.text) << event_json(c.event);
}

class ActivityPage : public ::testing::Test {
 protected:
  void append(const VoiceEvent& event) {
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    out << event_json(event) << '\n';
  }
  support::TempDir dir_;
  fs::path log_ = dir_ / "live.ndjson";
  DesktopActivity activity_{EventTail(log_), {}, {}, std::nullopt};
};

TEST_F(ActivityPage, SummaryCountsOnlyTheCurrentSession) {
  append(event::Dictation{1, DictationPhase::failure("before the session"), "", std::nullopt, std::nullopt});
  append(event::SessionStarted{2});
  append(event::Dictation{3, DictationPhase::failure("mic lost"), "", std::nullopt, std::nullopt});
  append(event::State{4, ListenerState::listening, "USB Mic"});
  ASSERT_TRUE(refresh(activity_));
  EXPECT_EQ(activity_.summary.session_start, 2U);
  EXPECT_EQ(activity_.summary.state, std::make_pair(ListenerState::listening, std::string("USB Mic")));
  EXPECT_EQ(activity_.summary.last_failure, std::make_pair(std::string("mic lost"), std::uint64_t{3}));
  EXPECT_EQ(activity_.rows.size(), 3U);
  EXPECT_FALSE(refresh(activity_));  // nothing new
}

// The Dictation page says why the newest dictation failed, until a later one ends another way.
TEST_F(ActivityPage, TheNewestEndedDictationDecidesWhetherTheFailureShows) {
  using Word = DictationPhaseWord;
  const auto word = [](Word w) { return DictationPhase{w, std::nullopt}; };
  struct Case {
    const char* name;
    std::vector<DictationPhase> phases;  // oldest first, after the session's start
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"nothing dictated", {}, std::nullopt},
      {"the newest failed", {word(Word::pasted), DictationPhase::failure("cloud unreachable")}, "cloud unreachable"},
      {"a new one started after the failure", {DictationPhase::failure("cloud unreachable"), word(Word::started),
                                               word(Word::transcribing)}, "cloud unreachable"},
      {"a later one was pasted", {DictationPhase::failure("cloud unreachable"), word(Word::started), word(Word::pasted)},
       std::nullopt},
      {"a later one was discarded", {DictationPhase::failure("x"), word(Word::discarded)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    DesktopActivity activity{EventTail(log_), {}, {}, std::nullopt};
    append(event::SessionStarted{1});
    std::uint64_t t = 2;
    for (const auto& phase : c.phases) append(event::Dictation{t++, phase, "", std::nullopt, std::nullopt});
    refresh(activity);
    EXPECT_EQ(activity.summary.dictation_failure, c.failure);
  }
}

TEST_F(ActivityPage, NewestHundredRowsAndTheSelection) {
  for (std::uint64_t t = 1; t <= 150; ++t) append(event::ApiServerStopped{t});
  ASSERT_TRUE(refresh(activity_));
  ASSERT_EQ(activity_.rows.size(), 100U);
  EXPECT_EQ(activity_.rows.front().timestamp_ms(), 150U);
  EXPECT_EQ(activity_.rows.back().timestamp_ms(), 51U);

  activity_.selected = 10;  // time stamp 140
  append(event::ApiServerStopped{151});
  ASSERT_TRUE(refresh(activity_));
  EXPECT_EQ(activity_.selected, 11U);

  activity_.selected = 99;  // time stamp 52, about to scroll out
  append(event::ApiServerStopped{152});
  append(event::ApiServerStopped{153});
  ASSERT_TRUE(refresh(activity_));
  EXPECT_EQ(activity_.selected, std::nullopt);
}

TEST_F(ActivityPage, ReadFailureIsReportedAndRowsKept) {
  append(event::ApiServerStopped{1});
  ASSERT_TRUE(refresh(activity_));
  fs::remove(log_);
  fs::create_directory(log_);  // a folder cannot be read as the log
  base::log::Capture capture;
  EXPECT_TRUE(refresh(activity_));
  EXPECT_TRUE(activity_.summary.read_failure.has_value());
  EXPECT_EQ(capture.find("could not refresh desktop activity").size(), 1U);
  EXPECT_EQ(activity_.rows.size(), 1U);

  DesktopActivity without_log;
  EXPECT_FALSE(refresh(without_log));
}

}  // namespace
}  // namespace tavrin::desktop::activity
