// Live chapters: when a pass is due, how answers become chapters, and the worker loop over a
// growing transcript with a scripted writer.

#include "meeting/chapters/live_chapters.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"

namespace tavrin::meeting::chapters {
namespace {

using namespace std::chrono_literals;
using generator::GeneratedChapter;

// One line per minute of speech, `words` words each.
std::vector<TranscriptEntry> minutes(std::size_t count, std::size_t words = 10, std::string topic = "w") {
  std::vector<TranscriptEntry> lines;
  for (std::size_t m = 0; m < count; ++m) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += (i ? " " : "") + topic;
    lines.push_back({MeetingSource::system, m * 60'000, (m + 1) * 60'000, text, std::nullopt, std::nullopt});
  }
  return lines;
}

TEST(LiveChapters, PassIsDueAfterThreeMinutesAndFortyNewWords) {
  EXPECT_FALSE(pass_due({}, 0, 0));
  EXPECT_FALSE(pass_due(minutes(2, 100), 0, 0));       // ends at 120 s
  EXPECT_TRUE(pass_due(minutes(3, 14), 0, 0));         // 180 s, 42 words
  EXPECT_FALSE(pass_due(minutes(3, 13), 0, 0));        // 39 words
  EXPECT_FALSE(pass_due(minutes(5, 20), 180'000, 0));  // 120 s past the covered point
  EXPECT_FALSE(pass_due(minutes(3, 20), 0, 240'000));  // before the back-off mark
}

TEST(LiveChapters, NewTopicsNeedConfirmationAndSpacing) {
  LiveChapterState state;
  const auto answer = [](std::string title, bool same = false) { return GeneratedChapter{title, "\"Sum.\"", same}; };
  // The first chapter starts at 0 whatever lines named it; a blank name adds nothing.
  EXPECT_EQ(apply_chapter_answer(state, answer("**\"\"**"), 60'000, 180'000), PassOutcome::Unchanged);
  EXPECT_TRUE(state.chapters.empty());
  EXPECT_EQ(state.covered_ms, 180'000u);
  EXPECT_EQ(apply_chapter_answer(state, answer("Quarterly budget review"), 180'000, 360'000), PassOutcome::Changed);
  EXPECT_EQ(state.chapters.at(0), (Chapter{"Quarterly budget review", 0, "Sum."}));
  // One deviating pass leaves a pending chapter that the next same-topic pass drops.
  EXPECT_EQ(apply_chapter_answer(state, answer("Hiring plans"), 360'000, 540'000), PassOutcome::Unchanged);
  EXPECT_TRUE(state.pending.has_value());
  EXPECT_EQ(apply_chapter_answer(state, answer("Budget numbers", true), 540'000, 720'000), PassOutcome::Unchanged);
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_EQ(state.recent_names, (std::vector<std::string>{"Quarterly budget review", "Budget numbers"}));
  // Two new-topic passes in a row: the chapter starts at the first one's lines.
  EXPECT_EQ(apply_chapter_answer(state, answer("Hiring plans"), 720'000, 900'000), PassOutcome::Unchanged);
  EXPECT_EQ(apply_chapter_answer(state, answer("Office move"), 900'000, 1'080'000), PassOutcome::Changed);
  ASSERT_EQ(state.chapters.size(), 2u);
  EXPECT_EQ(state.chapters[1].title, "Hiring plans");
  EXPECT_EQ(state.chapters[1].start_ms, 720'000u);
  EXPECT_EQ(state.pending->title, "Office move");  // a different topic again waits its turn
  // A candidate less than 90 s after the current start is replaced by the newer one.
  EXPECT_EQ(apply_chapter_answer(state, answer("Travel costs"), 760'000, 1'100'000), PassOutcome::Changed);
  EXPECT_EQ(state.chapters.size(), 3u);  // "Office move" at 900 s was 180 s after 720 s
  EXPECT_EQ(apply_chapter_answer(state, answer("Parking spaces"), 1'000'000, 1'200'000), PassOutcome::Unchanged);
  EXPECT_EQ(state.chapters.size(), 3u);  // "Travel costs" started before 900 s + 90 s: replaced
  EXPECT_EQ(state.pending->title, "Parking spaces");

  LiveChapterState full;
  for (std::uint64_t i = 0; i < 24; ++i) full.push_chapter({"Topic " + std::to_string(i), i * 600'000, ""});
  full.pending = Chapter{"Other", 100'000'000, ""};
  EXPECT_EQ(apply_chapter_answer(full, answer("Another thing"), 100'500'000, 100'600'000), PassOutcome::Unchanged);
  EXPECT_EQ(full.chapters.size(), 24u);
  EXPECT_FALSE(finish_live_chapters(full));  // no 25th chapter at the stop either

  LiveChapterState stopping;
  stopping.push_chapter({"Intro", 0, ""});
  stopping.pending = Chapter{"Late topic", 100'000, ""};
  EXPECT_TRUE(finish_live_chapters(stopping));
  EXPECT_EQ(stopping.chapters.size(), 2u);
}

// The worker over a transcript that the test grows, with a writer scripted per call.
struct LiveRig {
  std::mutex mutex;
  std::vector<TranscriptEntry> lines;
  std::vector<std::string> prompts;
  std::vector<generator::Result<GeneratedChapter>> answers;  // the last one repeats
  std::atomic<bool> writer_chosen{true};
  std::atomic<bool> stop{false};
  preview::ChaptersSlot shared;
  LiveChapterEnv env;
  LiveRig() {
    env.lines = [this]() -> base::Result<std::vector<TranscriptEntry>> {
      std::lock_guard lock(mutex);
      return lines;
    };
    env.can_write_chapters = [this] { return writer_chosen.load(); };
    env.write_chapter = [this](std::string_view instructions, std::string_view prompt,
                               generator::Timeout) -> generator::Result<GeneratedChapter> {
      EXPECT_EQ(instructions, kLiveChapterInstructions);
      std::lock_guard lock(mutex);
      prompts.emplace_back(prompt);
      return answers.at(std::min(prompts.size() - 1, answers.size() - 1));
    };
    env.vocabulary = [] { return std::vector<std::string>{}; };
    env.quiet = notes::QuietWatch{[] { return false; }, &base::steady_clock()};
    env.timing = LiveChapterTiming{2ms, 1ms, 1000ms};
  }
  void grow(std::size_t count, std::size_t words = 20) {
    std::lock_guard lock(mutex);
    lines = minutes(count, words);
  }
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return prompts.size();
  }
};

TEST(LiveChapters, WorkerBacksOffAfterFailuresAndNamesTheCurrentChapter) {
  LiveRig rig;
  rig.answers = {std::unexpected(generator::GenerationError::of("busy")), GeneratedChapter{"Budget", "", false},
                 GeneratedChapter{"Budget talk", "", true}};
  rig.writer_chosen = false;  // chosen only after the recording started
  rig.grow(3);
  base::log::Capture log;
  std::jthread worker([&] { run_live_chapters("m1", rig.env, rig.stop, rig.shared); });
  // A failed assertion must not leave the worker running while the thread is joined.
  struct StopAtEnd {
    std::atomic<bool>& stop;
    ~StopAtEnd() { stop = true; }
  } stop_at_end{rig.stop};
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.calls(), 0u);
  rig.writer_chosen = true;
  ASSERT_TRUE(support::eventually([&] { return rig.calls() == 1; }));  // fails at 180 s
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.calls(), 1u);  // waits for 240 s of transcript
  rig.grow(4);
  ASSERT_TRUE(support::eventually([&] { return rig.calls() == 2; }));
  ASSERT_TRUE(support::eventually([&] {
    std::lock_guard lock(rig.shared.mutex);
    return rig.shared.state.changed;
  }));
  EXPECT_EQ(rig.shared.state.chapters.at(0).title, "Budget");
  // 120 new lines of 55 bytes each do not fit 3600 bytes: only the newest go, after "[…]".
  rig.grow(4 + 120);
  ASSERT_TRUE(support::eventually([&] { return rig.calls() == 3; }));
  {
    std::lock_guard lock(rig.mutex);
    EXPECT_NE(rig.prompts[2].find("New transcript:\n[\xE2\x80\xA6]\n"), std::string::npos);
    EXPECT_TRUE(rig.prompts[2].ends_with("\n\nCurrent chapter: Budget")) << rig.prompts[2];
    EXPECT_TRUE(rig.prompts[0].ends_with("Current chapter: none yet"));
  }
  ASSERT_TRUE(support::eventually([&] { return !log.find("live meeting chapter pass").empty(); }));
  EXPECT_EQ(log.find("live meeting chapter pass failed").size(), 1u);
  rig.stop = true;
  worker.join();
  EXPECT_EQ(log.find("live meeting chapter pass").back().field("skipped"), "true");
}

}  // namespace
}  // namespace tavrin::meeting::chapters
