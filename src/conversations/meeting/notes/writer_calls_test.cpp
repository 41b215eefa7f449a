#include "meeting/notes/writer_calls.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;

TranscriptEntry said(MeetingSource source, std::uint64_t start_ms, std::string text) {
  return {source, start_ms, start_ms + 1000, std::move(text), std::nullopt, std::nullopt};
}

TEST(TranscriptExcerpt, FitsWholeOrCutsHeadWindowsAndTail) {
  // 200 turns of exactly 100 bytes, ten seconds apart, then one word longer than any budget.
  std::vector<TranscriptEntry> entries;
  std::vector<std::string> lines;
  for (std::uint64_t i = 0; i < 200; ++i) {
    entries.push_back(said(MeetingSource::microphone, i * 10'000, std::string(87, 'a' + i % 26)));
    lines.push_back("[" + elapsed_label(i * 10'000) + "] You: " + entries.back().text);
    ASSERT_EQ(lines.back().size(), 100u);
  }
  entries.push_back(said(MeetingSource::system, 2'000'000, std::string(2000, 'z')));
  const std::size_t whole = 200 * 101 + 14 + 2000;  // "[33:20] Them: " and the word

  const auto all = transcript_excerpt(entries, whole);
  EXPECT_EQ(all.transcript_chars, whole);
  EXPECT_EQ(all.text.size(), whole);
  EXPECT_EQ(all.text.find("[…]"), std::string::npos);

  // At 9288 bytes: four windows; the head takes 27 lines (2775 bytes), each window 11 (1157),
  // and the long last line leaves the tail (1850) empty.
  const auto cut = transcript_excerpt(entries, 9288);
  EXPECT_EQ(cut.transcript_chars, whole);
  const auto range = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += (i > from ? "\n" : "") + lines[i];
    return out;
  };
  const std::string expected = range(0, 27) + "\n[…]\n" + range(48, 59) + "\n[…]\n" + range(92, 103) + "\n[…]\n" +
                               range(135, 146) + "\n[…]\n" + range(179, 190) + "\n[…]";
  EXPECT_EQ(cut.text, expected);
  EXPECT_LE(cut.text.size(), 9288u);
}

TEST(TranscriptExcerpt, LongTurnsSplitUnderOnePrefix) {
  std::string words;
  while (words.size() < 2000) words += "word ";
  const auto excerpt = transcript_excerpt({{said(MeetingSource::microphone, 4'503'000, words)}}, 100'000);
  std::size_t count = 0;
  for (std::size_t at = 0; at <= excerpt.text.size();) {
    const auto end = std::min(excerpt.text.find('\n', at), excerpt.text.size());
    const std::string line = excerpt.text.substr(at, end - at);
    EXPECT_LE(line.size(), 600u);
    EXPECT_TRUE(line.starts_with("[75:03] You: ")) << line;
    ++count;
    at = end + 1;
  }
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(transcript_excerpt({}, 10).text, "");
}

TEST(CleanTitle, StripsMarksAndKeepsEightWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"“**Quarterly plan: budget, hiring.**”", "Quarterly plan: budget, hiring"},
      {"one two three four five six seven eight nine ten eleven twelve", "one two three four five six seven eight"},
      {"  \"#'Roadmap'\"  ", "Roadmap"},
      {"# 'Q3' plan;", "'Q3' plan"},
      {"Launch plan:.;,", "Launch plan"},
      {"**", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.in), c.out) << c.in;
}

TEST(WaitForQuiet, GoesOnWhenQuietAndAfterThirtySecondsOfSpeech) {
  base::ManualClock clock;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(wait_for_quiet(stop, {[] { return false; }, &clock}));
  stop = true;
  EXPECT_FALSE(wait_for_quiet(stop, {[] { return false; }, &clock}));
  stop = false;

  // A dictation records the whole time: the wait gives up after 30 s, and the call goes ahead.
  const auto started = clock.now();
  auto waited = std::async(std::launch::async, [&] { return wait_for_quiet(stop, {[] { return true; }, &clock}); });
  while (waited.wait_for(0ms) != std::future_status::ready) {
    if (clock.wait_for_waiters(1, 50ms)) clock.advance(100ms);
  }
  EXPECT_TRUE(waited.get());
  EXPECT_GE(clock.now() - started, 30s);
  EXPECT_LT(clock.now() - started, 31s);

  // A stop while speech goes on ends the wait with false.
  auto stopped = std::async(std::launch::async, [&] { return wait_for_quiet(stop, {[] { return true; }, &clock}); });
  ASSERT_TRUE(clock.wait_for_waiters(1, 30s));
  stop = true;
  clock.advance(100ms);
  EXPECT_FALSE(stopped.get());
}

}  // namespace
}  // namespace tavrin::meeting::notes
