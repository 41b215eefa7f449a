#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "meeting/query/query.hpp"
#include "support/time_zone.hpp"

namespace tavrin::meeting::query {
namespace {

constexpr std::uint64_t kStart = 1'767'621'900'000;

// 200 meetings of generated talk: a fixed pseudo-random walk over a small vocabulary, so the
// corpus is the same on every run. A few meetings say the phrase the searches look for.
LoadedMeetings generated_corpus() {
  static const char* const kWords[] = {"budget", "team",  "launch", "customer", "plan",   "week",  "design", "review",
                                       "number", "sales", "hiring", "office",   "update", "issue", "quarter", "road",
                                       "map",    "data",  "report", "call",     "next",   "time",  "idea",   "price"};
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1'103'515'245U + 12'345U;
    return (state >> 16) & 0x7FFF;
  };
  LoadedMeetings loaded;
  for (int m = 0; m < 200; ++m) {
    LoadedMeeting meeting;
    meeting.manifest.id = "meeting-" + std::to_string(1000 + m);
    meeting.manifest.title = "Meeting " + std::to_string(m);
    meeting.manifest.created_at_ms = kStart - static_cast<std::uint64_t>(m) * 86'400'000;
    meeting.manifest.status = MeetingStatus::complete;
    meeting.status = MeetingStatus::complete;
    meeting.source = TranscriptSource::final_transcript;
    for (int l = 0; l < 12; ++l) {
      std::string text;
      for (int w = 0; w < 14; ++w) text += std::string(w == 0 ? "" : " ") + kWords[next() % std::size(kWords)];
      if ((m == 17 || m == 120) && l == 5) text += " and the kestrel onboarding review comes next";
      if (m == 60 && l == 2) text += " review of the onboarding for the kestrel offsite";
      TranscriptEntry e;
      e.source = l % 2 == 0 ? MeetingSource::microphone : MeetingSource::system;
      e.start_ms = static_cast<std::uint64_t>(l) * 10'000;
      e.end_ms = e.start_ms + 6'000;
      e.text = text;
      meeting.entries.push_back(std::move(e));
    }
    loaded.meetings.push_back(std::move(meeting));
  }
  return loaded;
}

class SearchQuality : public ::testing::Test {
 protected:
  std::string report(const std::string& query) const {
    SearchArgs args;
    args.query = query;
    auto out = search_report(corpus_, args, {}, kStart);
    EXPECT_TRUE(out) << out.error().message();
    return out.value_or("");
  }
  support::ScopedTimeZone tz_{"UTC"};
  LoadedMeetings corpus_ = generated_corpus();
};

TEST_F(SearchQuality, ExactPhrasesRankFirst) {
  const std::string out = report("kestrel onboarding review");
  // The two meetings that say the words in order come first (the newer first), then the one that
  // says them apart, then passages that hold only some of the words.
  const auto first = out.find("[1] meeting-1017 ");
  const auto second = out.find("[2] meeting-1120 ");
  const auto third = out.find("[3] meeting-1060 ");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && third != std::string::npos) << out;
  EXPECT_NE(out.find("matched kestrel, onboard, review"), std::string::npos) << out;
  const std::string quoted = report("\"kestrel onboarding review\"");
  EXPECT_TRUE(quoted.starts_with("2 matching passages for \"kestrel onboard review\" (stemmed, fuzzy;")) << quoted;
}

TEST_F(SearchQuality, MisspellingsFindThePhraseAndSnippetsHoldIt) {
  for (const char* misspelled : {"kestral", "kesterl onboarding", "onbaording kestrel"}) {
    const std::string out = report(misspelled);
    EXPECT_NE(out.find("[1] meeting-1017 "), std::string::npos) << misspelled << "\n" << out;
    EXPECT_NE(out.find("meeting-1120 "), std::string::npos) << misspelled << "\n" << out;
    EXPECT_NE(out.find("hit: "), std::string::npos) << out;
  }
  const std::string out = report("kestral");
  EXPECT_NE(out.find("the **kestrel** onboarding"), std::string::npos) << out;
  EXPECT_NE(out.find("matched kestrel~kestral"), std::string::npos) << out;
}

TEST_F(SearchQuality, TheSameRunAfterRun) {
  const std::string once = report("budget launch price");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(report("budget launch price"), once);
  EXPECT_NE(once.find("; showing the top 10."), std::string::npos) << once.substr(0, 300);
}

// Meetings are ranked one at a time and only the best hits kept: whatever the limit, the hits
// shown are the head of the whole ranking, the counts are those of every hit, and the meetings
// are summed up in the order of their best hits.
TEST_F(SearchQuality, AnyLimitShowsTheHeadOfTheWholeRanking) {
  SearchArgs args;
  args.query = "budget launch price";
  const auto all = search_meetings(corpus_, args, {}, kStart);
  ASSERT_TRUE(all);
  ASSERT_GT(all->size(), 500u);  // most meetings hit, most of them several times
  std::vector<std::string> by_meeting;
  for (const SearchHit& h : *all) {
    if (std::ranges::find(by_meeting, h.meeting->manifest.id) == by_meeting.end()) by_meeting.push_back(h.meeting->manifest.id);
  }
  for (const std::uint32_t limit : {1U, 3U, 10U, 50U}) {
    SCOPED_TRACE(limit);
    args.limit = limit;
    const std::string out = search_report(corpus_, args, {}, kStart).value_or("");
    // The hits printed are the head of the whole ranking, in its order.
    std::size_t from = 0;
    for (std::size_t i = 0; i < limit; ++i) {
      const SearchHit& h = (*all)[i];
      const std::string line = "\n[" + std::to_string(i + 1) + "] " + h.meeting->manifest.id + " \"" +
                               h.meeting->manifest.display_title() + "\" · " + elapsed_label(*h.start_ms) + " @ ";
      from = out.find(line, from);
      ASSERT_NE(from, std::string::npos) << line << "\n" << out.substr(0, 2000);
    }
    EXPECT_TRUE(out.starts_with(std::to_string(all->size()) + " matching passages for ")) << out.substr(0, 200);
    std::vector<std::string> summed;
    std::size_t counted = 0;
    for (std::size_t at = out.find("\n- "); at != std::string::npos && at < out.find("\n\n"); at = out.find("\n- ", at + 1)) {
      summed.push_back(out.substr(at + 3, out.find(' ', at + 3) - at - 3));
      counted += std::stoul(out.substr(out.find(" · ", out.find("+00:00", at)) + 4));
    }
    EXPECT_EQ(summed, by_meeting);
    EXPECT_EQ(counted, all->size());
  }
}

// A speaker that no meeting searched has: the meetings' own names are offered, each once and in
// the order they first appear, twenty of them at most; one meeting gives its own error.
TEST(SearchSpeaker, AnUnknownSpeakerOffersTheNamesOfTheTranscripts) {
  LoadedMeetings loaded;
  const auto add = [&](std::string id, int first, int last) {
    LoadedMeeting meeting;
    meeting.manifest.id = std::move(id);
    meeting.manifest.created_at_ms = kStart - loaded.meetings.size() * 3'600'000;
    for (int n = first; n <= last; ++n) {
      TranscriptEntry e;
      e.source = MeetingSource::system;
      e.start_ms = static_cast<std::uint64_t>(n) * 10'000;
      e.end_ms = e.start_ms + 5'000;
      e.text = "the price of it";
      e.speaker = "SPEAKER_" + std::to_string(n);
      e.name = (n < 10 ? "P0" : "P") + std::to_string(n);
      meeting.entries.push_back(e);
    }
    loaded.meetings.push_back(std::move(meeting));
  };
  add("meeting-a", 1, 10);
  add("meeting-b", 5, 18);
  add("meeting-c", 19, 25);
  std::string twenty;
  for (int n = 1; n <= 20; ++n) twenty += std::string(n == 1 ? "" : ", ") + (n < 10 ? "P0" : "P") + std::to_string(n);
  SearchArgs args;
  args.query = "price";
  args.speaker = " Bogdan ";
  EXPECT_EQ(search_report(loaded, args, {}, kStart).error().message(),
            "No meeting searched has a speaker \"Bogdan\". Their transcripts name: " + twenty +
                " and 5 more. Give one of them, \"you\", \"them\" or \"all\".");
  args.meeting_id = "meeting-c";
  EXPECT_TRUE(search_report(loaded, args, {}, kStart).error().message().starts_with(
      "Unknown speaker Bogdan. This meeting's speakers: P19, P20"));
  args.meeting_id.reset();
  args.speaker = "P07";  // in two of the meetings: the third is left out
  const std::string out = search_report(loaded, args, {}, kStart).value_or("");
  EXPECT_TRUE(out.starts_with("2 matching passages for pric (stemmed, fuzzy; quote words for exact phrases) by speaker "
                              "P07 in 2 meetings.\n")) << out;
}

}  // namespace
}  // namespace tavrin::meeting::query
