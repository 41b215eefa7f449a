#include <gtest/gtest.h>

#include <string>

#include "meeting/mcp/mcp.hpp"
#include "meeting/mcp/mcp_session.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/query/query.hpp"
#include "support/time_zone.hpp"

namespace tavrin::meeting::query {
namespace {

constexpr std::uint64_t kReportCreated = 1'767'621'900'000;  // 2026-01-05T14:05:00Z

TranscriptEntry line(MeetingSource source, std::uint64_t start, std::uint64_t end, std::string text) {
  TranscriptEntry e;
  e.source = source;
  e.start_ms = start;
  e.end_ms = end;
  e.text = std::move(text);
  return e;
}

LoadedMeeting finished(std::vector<TranscriptEntry> entries) {
  LoadedMeeting m;
  m.manifest.id = "1767621900000-4242";
  m.manifest.title = "Budget review";
  m.manifest.created_at_ms = kReportCreated;
  m.manifest.duration_ms = 125'000;
  m.status = m.manifest.status = MeetingStatus::complete;
  m.source = TranscriptSource::final_transcript;
  m.entries = std::move(entries);
  return m;
}

class Reports : public ::testing::Test {
 protected:
  support::ScopedTimeZone tz_{"UTC"};
};

TEST_F(Reports, NotesNameTheirWriter) {
  struct Case {
    const char* name;
    const char* written_by;
    const char* credit;
  };
  const Case cases[] = {
      {"the on-device model", R"({"writer":"apple_intelligence"})", "Apple Intelligence title and summary, generated "},
      {"an agent by its name, tag last", R"({"name":"Claude","model":"opus","writer":"agent"})",
       "Claude title and summary, generated "},
      {"RozoDedu", R"({"writer":"rozodedu","model":null})", "RozoDedu title and summary, generated "},
      {"the cloud service", R"({"writer":"tavrin","template":"t1"})", "Tavrin title and summary, generated "},
      {"an unknown writer", "null", "Stored title and summary, generated "},
  };
  for (const Case& c : cases) {
    LoadedMeeting m = finished({});
    auto notes = base::json::read_text<notes::MeetingNotes>(
        std::string(R"({"title":" Budget ","summary":"","transcript_chars":900,"excerpt_chars":500,)") +
        R"("generated_at_ms":1767622100000,"elapsed_ms":5,"written_by":)" + c.written_by + "}");
    ASSERT_TRUE(notes.has_value()) << c.name << ": " << notes.error().message();
    m.manifest.notes = std::move(*notes);
    const std::string out = notes_report(m);
    EXPECT_NE(out.find(std::string(c.credit) + "2026-01-05T14:08:20+00:00 from an excerpt of the transcript\n"),
              std::string::npos)
        << c.name << "\n"
        << out;
    EXPECT_NE(out.find("Title: Budget\nSummary: (none)\n"), std::string::npos) << c.name << "\n" << out;
  }

  LoadedMeeting failed = finished({});
  failed.manifest.notes_error = "the model is not available";
  EXPECT_EQ(notes_report(failed),
            "1767621900000-4242 \"Budget review\" · 2026-01-05T14:05:00+00:00\nNo meeting notes are stored for "
            "this meeting.\nLast notes attempt failed: the model is not available\nThis read-only server never "
            "generates notes. Use get_transcript to read the meeting.\n");
}

TEST_F(Reports, TranscriptPagesWalkEveryEntryOnce) {
  std::vector<TranscriptEntry> entries;
  for (std::uint64_t i = 0; i < 120; ++i) {
    entries.push_back(line(i % 2 == 0 ? MeetingSource::microphone : MeetingSource::system, i * 10'000, i * 10'000 + 4'000,
                           "line " + std::to_string(i) + " " + std::string(40, 'x')));
  }
  // Two lines that start at the same millisecond, one per track, as the loader sorts them.
  entries.insert(entries.begin() + 2, line(MeetingSource::system, 20'000, 21'000, "same start"));
  LoadedMeetings loaded;
  loaded.meetings.push_back(finished(entries));
  loaded.meetings.front().manifest.duration_ms = 1'200'000;
  transcript::TranscriptRequest request;
  request.meeting_id = "1767621900000-4242";
  request.max_chars = 100;  // raised to 500
  std::size_t seen = 0, pages = 0;
  while (true) {
    const auto page = transcript::transcript_report(loaded, request, kReportCreated);
    ASSERT_TRUE(page) << page.error().message();
    for (const char* text : {"line ", "same start"}) {
      for (std::size_t at = page->find(text); at != std::string::npos; at = page->find(text, at + 1)) ++seen;
    }
    ++pages;
    const auto cursor = page->find("next_cursor: ");
    if (cursor == std::string::npos) {
      EXPECT_TRUE(page->ends_with("(end of range)\n")) << *page;
      break;
    }
    request.cursor = page->substr(cursor + 13, page->find(' ', cursor + 13) - cursor - 13);
    ASSERT_LT(pages, 200U);
  }
  EXPECT_GT(pages, 5U);
  EXPECT_EQ(seen, 121U);

  for (const char* bad : {"12000.1", "t12000", "tx.1", "t-1.0"}) {
    request.cursor = bad;
    const auto page = transcript::transcript_report(loaded, request, kReportCreated);
    ASSERT_FALSE(page) << bad;
    EXPECT_EQ(page.error().message(), "Invalid cursor " + std::string(bad) + "; pass next_cursor from the previous call.");
  }
  request.cursor.reset();
  request.from = "19:59";
  request.speaker = "them";
  const auto empty = transcript::transcript_report(loaded, request, kReportCreated);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ends_with("No transcript entries by Them in this range.\n")) << *empty;
}

TEST_F(Reports, MeetingMarkdownAndLookup) {
  LoadedMeetings loaded;
  loaded.meetings.push_back(finished({line(MeetingSource::microphone, 1'000, 5'000, "Welcome.")}));
  loaded.meetings.push_back(finished({}));
  loaded.meetings.back().manifest.id = "1767621900000-9999";
  const auto doc = meeting_document(loaded, " 1767621900000-4242 ", {}, std::nullopt, kReportCreated);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc,
            "# Budget review\n\n- Meeting: 1767621900000-4242\n- Started: 2026-01-05T14:05:00+00:00\n- Duration: 02:05\n"
            "- Status: complete · final transcript\n\n## Transcript\n\n**You** · 00:01\nWelcome.\n");
  struct Case {
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {"17676", "No meeting with id 17676. Use list_meetings to find meeting ids."},
      {"176762", "The id prefix 176762 matches 2 meetings; use the full id."},
      {"../x", "No meeting with id ../x. Use list_meetings to find meeting ids."},
  };
  for (const Case& c : cases) EXPECT_EQ(find_meeting(loaded, c.id).error().message(), c.error) << c.id;
  EXPECT_EQ((*find_meeting(loaded, "1767621900000-9"))->manifest.id, "1767621900000-9999");
}

// One diarized id on each track is two speakers: the document names each with its track, also when
// a filter keeps one track's lines, and the selection of the id names both.
TEST_F(Reports, SpeakersOfTheTwoTracksUnderOneIdStayTwo) {
  std::vector<TranscriptEntry> lines = {line(MeetingSource::system, 1'000, 2'000, "Hello."),
                                        line(MeetingSource::microphone, 3'000, 4'000, "Hi.")};
  for (auto& e : lines) e.speaker = "A";
  LoadedMeetings loaded;
  loaded.meetings.push_back(finished(lines));
  const auto doc = meeting_document(loaded, "1767621900000-4242", {}, std::nullopt, kReportCreated);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->ends_with("**Speaker A (system audio)** · 00:01\nHello.\n\n**Speaker A (microphone)** · 00:03\nHi.\n"))
      << *doc;
  const auto both = speaker::select_speaker("A", lines);
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->label, "Speaker A (system audio), Speaker A (microphone)");
  const auto mine = speaker::select_speaker("me", lines);
  ASSERT_TRUE(mine && *mine);
  const auto filtered = meeting_document(loaded, "1767621900000-4242", {}, *mine, kReportCreated);
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(filtered->ends_with("**Speaker A (microphone)** · 00:03\nHi.\n")) << *filtered;
}

// One chapter as Markdown: the meeting's header, which chapter and its span, the speaker kept,
// then the chapter's section with its own lines only.
TEST_F(Reports, ChapterMarkdownAndItsSpan) {
  LoadedMeetings loaded;
  loaded.meetings.push_back(finished({line(MeetingSource::microphone, 1'000, 5'000, "Welcome."),
                                      line(MeetingSource::system, 61'000, 64'000, "Prices first."),
                                      line(MeetingSource::microphone, 65'000, 68'000, "Fine."),
                                      line(MeetingSource::system, 100'000, 104'000, "Hiring next.")}));
  LoadedMeeting& m = loaded.meetings.front();
  m.manifest.chapters = {{" Opening ", 0, ""}, {"Pricing", 60'000, " Brix prices. "}, {"Hiring", 90'000, ""}};
  const auto them = speaker_selection("them", m);
  ASSERT_TRUE(them);
  const auto second = chapter_report(loaded, m, 2, *them, kReportCreated);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            "# Budget review\n\n- Meeting: 1767621900000-4242\n- Started: 2026-01-05T14:05:00+00:00\n- Duration: 02:05\n"
            "- Status: complete · final transcript\n- Chapter: 2 of 3 · 01:00\u201301:30\n- Speaker: Them\n\n"
            "## Pricing\n\nBrix prices.\n\n**Them** · 01:01\nPrices first.\n");
  const auto first = chapter_report(loaded, m, 1, std::nullopt, kReportCreated);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("- Chapter: 1 of 3 · 00:00\u201301:00\n\n## Opening\n\n**You** · 00:01\nWelcome.\n"),
            std::string::npos)
      << *first;

  const struct {
    std::uint64_t number;
    std::uint64_t start, end;  // of the view
    std::size_t lines;
  } spans[] = {{1, 0, 60'000, 1}, {2, 60'000, 90'000, 2}, {3, 90'000, 125'000, 1}};
  for (const auto& c : spans) {
    const auto view = chapter_by_number(m, c.number, kReportCreated);
    ASSERT_TRUE(view) << c.number;
    EXPECT_EQ(view->start_ms, c.start) << c.number;
    EXPECT_EQ(view->end_ms, c.end) << c.number;
    EXPECT_EQ(view->entries.size(), c.lines) << c.number;
  }
  for (const std::uint64_t number : {0, 4}) {
    EXPECT_EQ(chapter_report(loaded, m, number, std::nullopt, kReportCreated).error().message(),
              "Meeting 1767621900000-4242 has chapters 1 to 3; there is no chapter " + std::to_string(number) + ".");
  }
  // Stored out of order, a chapter still ends at or after its start and takes no later lines.
  std::swap(m.manifest.chapters[1].start_ms, m.manifest.chapters[2].start_ms);
  const auto swapped = chapter_by_number(m, 2, kReportCreated);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->end_ms, 90'000u);
  EXPECT_EQ(swapped->entries.size(), 0u);
  // The last chapter ends at its own start when the meeting is shorter.
  m.manifest.duration_ms = 30'000;
  EXPECT_EQ(chapter_by_number(m, 3, kReportCreated)->end_ms, 60'000u);
  EXPECT_EQ(notes::chapter_section({"Plan", 0, " "}, ""), "## Plan");
}

// The tray's section copy of a running meeting: the lines from the chapter's start up to the next.
TEST(ChapterCopy, TakesTheLinesBetweenItsStartAndTheNextChapter) {
  const std::vector<Chapter> chapters{{"Intro", 0, ""}, {"Budget", 60'000, "Costs rose."}};
  const std::vector<TranscriptEntry> entries{
      {MeetingSource::system, 1'000, 2'000, "Hello.", std::nullopt, std::nullopt},
      {MeetingSource::microphone, 59'000, 61'000, "Now money.", std::nullopt, std::nullopt},
      {MeetingSource::system, 60'000, 62'000, "It rose.", std::nullopt, std::nullopt},
  };
  const auto label = [](const TranscriptEntry& e) { return e.source == MeetingSource::system ? "Them" : "Me"; };
  const auto intro = notes::chapter_text(chapters, 0, entries, label);
  ASSERT_TRUE(intro) << intro.error().alternate();
  EXPECT_EQ(*intro, "## Intro\n\n**Them** · 00:01\nHello.\n\n**Me** · 00:59\nNow money.");
  const auto budget = notes::chapter_text(chapters, 1, entries, label);
  ASSERT_TRUE(budget) << budget.error().alternate();
  EXPECT_EQ(*budget, "## Budget\n\nCosts rose.\n\n**Them** · 01:00\nIt rose.");
  const auto past = notes::chapter_text(chapters, 2, entries, label);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "the meeting has no chapter 3");
}

}  // namespace
}  // namespace tavrin::meeting::query

namespace tavrin::meeting::mcp {
namespace {

TEST(McpArguments, EitherOffset) {
  struct Case {
    const char* name;
    std::optional<Offset> first, second;
    std::optional<std::string> text;
    const char* error;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"seconds as the shortest decimal", Offset(90.0), std::nullopt, "90", nullptr},
      {"a fraction", std::nullopt, Offset(90.5), "90.5", nullptr},
      {"a large number without an exponent", Offset(1e20), std::nullopt, "100000000000000000000", nullptr},
      {"a negative number reaches the offset grammar", Offset(-5.0), std::nullopt, "-5", nullptr},
      {"text as given", Offset(std::string(" 1:30")), std::nullopt, " 1:30", nullptr},
      {"both, even equal", Offset(std::string("1:00")), Offset(std::string("1:00")), std::nullopt,
       "Give either start or from, not both."},
  };
  for (const Case& c : cases) {
    const auto out = either_offset(c.first, "start", c.second, "from");
    if (c.error) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(*out, c.text) << c.name;
    }
  }
  const auto boolean = base::json::read_value<GetTranscriptArgs>(base::json::Value{{"meeting_id", "x"}, {"start", true}});
  ASSERT_FALSE(boolean);
  EXPECT_NE(boolean.error().text().find("data did not match any variant of untagged enum Offset"), std::string::npos);
}

TEST(McpSession, HandshakeOrderAndMessageForms) {
  const MeetingsServer server("/nonexistent/tavrin-meetings");
  Session session(server);
  struct Step {
    const char* name;
    const char* line;
    std::optional<std::string> answer_starts;
  };
  const Step steps[] = {
      {"a request before initialize", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600)"},
      {"ping is answered at once", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"initialize", R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"capabilities")"},
      {"the initialized notice gets no answer", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"a second initialize", R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600)"},
      {"a client's response gets none", R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt},
      {"blank lines are skipped", "  \r", std::nullopt},
      {"a batch is refused", "[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600)"},
      {"no version", R"({"id":4,"method":"ping"})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600)"},
      {"an id that is no id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600)"},
      {"broken JSON", R"({"jsonrpc":)", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700)"},
      {"completion", R"({"jsonrpc":"2.0","id":5,"method":"completion/complete","params":{}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"completion":{"values":[]}}})"},
      {"an unknown method", R"({"jsonrpc":"2.0","id":6,"method":"tasks/get"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}})"},
  };
  for (const Step& s : steps) {
    const auto answer = session.handle(s.line);
    if (!s.answer_starts) {
      EXPECT_FALSE(answer) << s.name << ": " << *answer;
      continue;
    }
    ASSERT_TRUE(answer) << s.name;
    EXPECT_TRUE(answer->starts_with(*s.answer_starts)) << s.name << ": " << *answer;
  }
  EXPECT_TRUE(session.started());
  EXPECT_EQ(negotiate_version("2025-03-26"), "2025-03-26");
  EXPECT_EQ(negotiate_version("2025-06-19"), "2026-07-28");
}

}  // namespace
}  // namespace tavrin::meeting::mcp
