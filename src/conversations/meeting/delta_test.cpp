#include "meeting/delta.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::meeting::delta {
namespace {

TranscriptEntry delta_entry(MeetingSource source, std::uint64_t start, std::uint64_t end, std::string text) {
  return {source, start, end, std::move(text), std::nullopt, std::nullopt};
}

TEST(TranscriptDelta, CopyingTwiceHandsOutNothingNew) {
  SharedDelta shared;
  std::vector<std::string> clipboard;
  const ClipboardWrite write = [&](std::string_view text) -> base::Result<void> {
    clipboard.emplace_back(text);
    return {};
  };
  std::vector<TranscriptEntry> entries{delta_entry(MeetingSource::system, 0, 1000, "Hello."),
                                       delta_entry(MeetingSource::microphone, 1200, 2000, "Hi there.")};
  auto first = copy_new(shared, "m", entries, write);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "Them: Hello.\n\nMe: Hi there.");
  const auto again = copy_new(shared, "m", entries, write);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().alternate(), "no new meeting transcript is available");
  EXPECT_EQ(clipboard.size(), 1u);
  // A live line that grew keeps its midpoint inside the range; new speech is new.
  entries[1].end_ms = 2600;
  entries.push_back(delta_entry(MeetingSource::microphone, 5000, 6000, "Next point."));
  EXPECT_EQ(*copy_new(shared, "m", entries, write), "Me: Next point.");
  // Another meeting forgets this one's record.
  ASSERT_TRUE(copy_new(shared, "other", {delta_entry(MeetingSource::system, 0, 10, "x")}, write));
  EXPECT_EQ(new_turn_count(shared, "m", entries), 2u);
}

TEST(TranscriptDelta, RangesMergeWithinAGapOfOneAndAHalfSeconds) {
  struct Case {
    std::uint64_t start;
    std::size_t ranges;
  };
  for (const Case c : {Case{3400, 1}, Case{3500, 1}, Case{3600, 2}}) {
    DeltaState state;
    state.record(delta_entry(MeetingSource::system, 1000, 2000, "a"));
    state.record(delta_entry(MeetingSource::system, c.start, c.start + 500, "b"));
    EXPECT_EQ(state.covered[0].size(), c.ranges) << c.start;
    EXPECT_TRUE(state.covered[1].empty());
  }
  // Each track has its own ranges; a "Live" line counts on both.
  DeltaState state;
  state.meeting = "m";
  state.record(delta_entry(MeetingSource::system, 0, 1000, "a"));
  EXPECT_FALSE(state.handed_out("m", delta_entry(MeetingSource::microphone, 0, 1000, "a")));
  auto live = delta_entry(MeetingSource::system, 5000, 6000, "b");
  live.name = "Live";
  state.record(live);
  EXPECT_TRUE(state.handed_out("m", delta_entry(MeetingSource::microphone, 5000, 6000, "c")));
}

// The meeting paste hands out only what no paste handed out before: the whole transcript once,
// then nothing new, then the line that came since; a failed paste keeps its lines new.
TEST(TranscriptDelta, ThePasteOfTheMeetingPastesOnlyItsNewLines) {
  support::TempDir data;
  support::ScopedEnv dir("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  SharedDelta shared;
  std::vector<std::string> pasted;
  bool fails = false;
  const Paste paste = [&](std::string_view text) -> base::Result<void> {
    if (fails) return std::unexpected(base::Report("the paste failed"));
    pasted.emplace_back(text);
    return {};
  };
  const auto none = paste_new(shared, paste);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().alternate(), "no meeting transcript is available");

  const auto folder = data.path() / "meetings" / "1767621900000-4242";
  std::filesystem::create_directories(folder);
  support::write_file(folder / "manifest.json",
                      support::read_file(support::in_tree("src/conversations/meeting/testdata/new_manifest.json")));
  support::write_file(folder / "transcript.ndjson",
                      entry_line(delta_entry(MeetingSource::system, 0, 1500, "Welcome, everyone.")) + "\n");
  support::write_file(folder / "transcript.md", "# Meeting\n\n**00:00 Them**  Welcome, everyone.\n");
  const auto text = paste_new(shared, paste);
  ASSERT_TRUE(text) << text.error().alternate();
  EXPECT_EQ(pasted, std::vector<std::string>{"Them: Welcome, everyone."});
  const auto again = paste_new(shared, paste);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().alternate(), "no new meeting transcript is available");
  support::write_file(folder / "transcript.ndjson",
                      entry_line(delta_entry(MeetingSource::system, 0, 1500, "Welcome, everyone.")) + "\n" +
                          entry_line(delta_entry(MeetingSource::microphone, 9000, 9500, "Thanks.")) + "\n");
  fails = true;
  EXPECT_FALSE(paste_new(shared, paste));
  fails = false;
  ASSERT_TRUE(paste_new(shared, paste));
  EXPECT_EQ(pasted, (std::vector<std::string>{"Them: Welcome, everyone.", "Me: Thanks."}));
}

TEST(TranscriptDelta, QuotedDetail) {
  EXPECT_EQ(with_quoted_detail("New meeting transcript was pasted", std::nullopt), "New meeting transcript was pasted");
  EXPECT_EQ(with_quoted_detail("New meeting transcript was pasted", "Editor"),
            "New meeting transcript was pasted: \"Editor\"");
}

}  // namespace
}  // namespace tavrin::meeting::delta
