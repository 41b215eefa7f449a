#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "meeting/transcript.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using S = MeetingSource;

TranscriptEntry entry(S source, std::uint64_t start, std::uint64_t end, std::string text,
                      std::optional<std::string> speaker = std::nullopt, std::optional<std::string> name = std::nullopt) {
  return {source, start, end, std::move(text), std::move(speaker), std::move(name)};
}

MeetingManifest titled(std::string title) {
  MeetingManifest m;
  m.title = std::move(title);
  m.stored_title_source = TitleSource::user;
  return m;
}

TEST(TranscriptFiles, PublishWritesTheExactBytes) {
  support::TempDir temp;
  const std::vector<TranscriptEntry> entries = {
      entry(S::system, 0, 1500, "Hello \"all\""),
      entry(S::microphone, 65'000, 66'000, " Hi ", std::nullopt, "Ann"),
      entry(S::system, 3'725'000, 3'726'000, "Bye", "spk_1"),
  };
  ASSERT_TRUE(publish::publish_transcript(temp.path(), titled("Weekly"), entries).has_value());
  EXPECT_EQ(support::read_file(temp / "transcript.ndjson"),
            "{\"source\":\"system\",\"start_ms\":0,\"end_ms\":1500,\"text\":\"Hello \\\"all\\\"\"}\n"
            "{\"source\":\"microphone\",\"start_ms\":65000,\"end_ms\":66000,\"text\":\" Hi \",\"name\":\"Ann\"}\n"
            "{\"source\":\"system\",\"start_ms\":3725000,\"end_ms\":3726000,\"text\":\"Bye\",\"speaker\":\"spk_1\"}\n");
  EXPECT_EQ(support::read_file(temp / "transcript.md"),
            "# Weekly\n\n"
            "**00:00 Them**  Hello \"all\"\n"
            "**01:05 Ann**   Hi \n"
            "**62:05 Speaker 2**  Bye\n");
  for (const char* name : {"transcript.ndjson", "transcript.md"}) {
    struct stat st {};
    ASSERT_EQ(::stat((temp / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_FALSE(fs::exists(temp / "transcript.ndjson.tmp"));
  EXPECT_EQ(read_transcript_entries(temp / "transcript.ndjson").value(), entries);
}

// Each track is diarized on its own, so one person per track can come back under one id: the two
// stay two speakers in transcript.md, told apart by their tracks, while a label only one track
// shows, a named speaker and a track's speaker without an id keep their plain labels.
TEST(TranscriptFiles, SpeakersOfTheTwoTracksUnderOneIdStayTwo) {
  support::TempDir temp;
  const std::vector<TranscriptEntry> entries = {
      entry(S::system, 0, 1000, "Hello.", "A"),
      entry(S::microphone, 2000, 3000, "Hi.", "A"),
      entry(S::system, 4000, 5000, "Numbered.", "spk_1"),
      entry(S::microphone, 6000, 7000, "Numbered alike.", "mic_1"),
      entry(S::microphone, 8000, 9000, "Only here.", "B"),
      entry(S::system, 10'000, 11'000, "Named.", "C", "Ann"),
      entry(S::microphone, 12'000, 13'000, "Named the same.", "C", "Ann"),
      entry(S::microphone, 14'000, 15'000, "No id."),
  };
  ASSERT_TRUE(publish::publish_transcript(temp.path(), titled("Two"), entries).has_value());
  EXPECT_EQ(support::read_file(temp / "transcript.md"),
            "# Two\n\n"
            "**00:00 Speaker A (system audio)**  Hello.\n"
            "**00:02 Speaker A (microphone)**  Hi.\n"
            "**00:04 Speaker 2 (system audio)**  Numbered.\n"
            "**00:06 Speaker 2 (microphone)**  Numbered alike.\n"
            "**00:08 Speaker B**  Only here.\n"
            "**00:10 Ann**  Named.\n"
            "**00:12 Ann**  Named the same.\n"
            "**00:14 You**  No id.\n");
  EXPECT_EQ(read_transcript_entries(temp / "transcript.ndjson").value(), entries) << "the stored ids stay as sent";
  const SpeakerLabels labels(entries);
  EXPECT_TRUE(labels.shared(S::system, "A", std::nullopt));
  EXPECT_FALSE(labels.shared(S::microphone, "B", std::nullopt));
  EXPECT_EQ(SpeakerLabels()(S::microphone, "A", std::nullopt), "Speaker A") << "alone, a speaker keeps its plain label";
}

TEST(TranscriptFiles, EmptyListWritesEmptyNdjsonAndTitleOnlyMarkdown) {
  support::TempDir temp;
  ASSERT_TRUE(publish::publish_transcript(temp.path(), titled("Quiet"), {}).has_value());
  EXPECT_EQ(support::read_file(temp / "transcript.ndjson"), "");
  EXPECT_EQ(support::read_file(temp / "transcript.md"), "# Quiet\n\n");
}

TEST(TranscriptFiles, EntryKeysAndReadingRules) {
  EXPECT_EQ(entry_line(entry(S::system, 1, 2, "a")), R"({"source":"system","start_ms":1,"end_ms":2,"text":"a"})");
  EXPECT_EQ(entry_line(entry(S::microphone, 1, 2, "a", "s", "n")),
            R"({"source":"microphone","start_ms":1,"end_ms":2,"text":"a","speaker":"s","name":"n"})");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> count;  // none: the read fails
  };
  const Case cases[] = {
      {"other key order and an unknown key", "{\"text\":\"a\",\"extra\":[1],\"end_ms\":2,\"start_ms\":1,\"source\":\"system\"}\n", 1},
      {"null speaker and name", "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\",\"speaker\":null,\"name\":null}\n", 1},
      {"missing text", "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2}\n", std::nullopt},
      {"last line without its line end", "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\"}\n{\"source\":", 1},
      {"blank lines", "\n{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\"}\n\n", 1},
      {"a broken line in the middle", "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\"}\n{x}\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_transcript_entries(c.text);
    if (!c.count) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().alternate();
    EXPECT_EQ(read->size(), *c.count);
  }
  const auto missing = parse_transcript_entries("{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2}\n");
  EXPECT_NE(missing.error().message().find("text"), std::string::npos);
  EXPECT_EQ(elapsed_label(999), "00:00");
  EXPECT_EQ(elapsed_label(6'000'000), "100:00");
}

// Lines are read by a narrow scanner first; every line must read as the full JSON reader reads
// it, entry for entry and error for error, whichever of the two takes it.
TEST(TranscriptFiles, LinesReadAsTheJsonReaderReadsThem) {
  const char* const lines[] = {
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a"})",
      R"({"source":"microphone","start_ms":0,"end_ms":18446744073709551615,"text":"Tere, õhtust","speaker":"S1","name":"Ivo"})",
      R"(  { "text" : "b" , "end_ms":2, "start_ms" :1,"source":"system" } )",
      "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\"}\r",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"say \"hi\"\u00e9\n"})",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a","speaker":null})",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a","extra":{"k":[1]}})",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a","text":"b"})",
      R"({"source":"system","start_ms":1,"end_ms":2})",
      R"({})",
      R"({"source":"System","start_ms":1,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":-1,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":01,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":1.0,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":1e3,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":18446744073709551616,"end_ms":2,"text":"a"})",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a"} x)",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a",})",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":"a")",
      "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"a\tb\"}",
      "{\"source\":\"system\",\"start_ms\":1,\"end_ms\":2,\"text\":\"\xC3\x28\"}",
      R"({"source":"system","start_ms":1,"end_ms":2,"text":5})",
      R"([1])",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const auto fast = parse_entry_line(line);
    const auto full = base::json::read_text<TranscriptEntry>(line);
    ASSERT_EQ(fast.has_value(), full.has_value());
    if (fast) {
      EXPECT_EQ(*fast, *full);
      EXPECT_EQ(std::get<TranscriptEntry>(*parse_rolling_line(line)), *full);
    } else {
      EXPECT_EQ(fast.error().message(), full.error().message());
    }
  }
}

TEST(TranscriptTurns, MergeRule) {
  struct Case {
    const char* name;
    std::vector<TranscriptEntry> entries;
    std::vector<TranscriptEntry> turns;
  };
  const Case cases[] = {
      {"gap of 3000 ms merges", {entry(S::system, 0, 1000, "a", "s"), entry(S::system, 4000, 5000, "b", "s")},
       {entry(S::system, 0, 5000, "a b", "s")}},
      {"gap of 3001 ms stays apart", {entry(S::system, 0, 1000, "a", "s"), entry(S::system, 4001, 5000, "b", "s")},
       {entry(S::system, 0, 1000, "a", "s"), entry(S::system, 4001, 5000, "b", "s")}},
      {"spaces around the added text", {entry(S::system, 0, 1000, "a"), entry(S::system, 1000, 2000, "  b  ")},
       {entry(S::system, 0, 2000, "a b")}},
      {"a turn ending in a space gets no second one", {entry(S::system, 0, 1000, "a "), entry(S::system, 1000, 2000, "b")},
       {entry(S::system, 0, 2000, "a b")}},
      {"an empty turn text", {entry(S::system, 0, 1000, ""), entry(S::system, 1000, 2000, "b")},
       {entry(S::system, 0, 2000, " b")}},
      {"overlap keeps the larger end", {entry(S::system, 0, 5000, "a"), entry(S::system, 1000, 2000, "b")},
       {entry(S::system, 0, 5000, "a b")}},
      {"another track between prevents the merge",
       {entry(S::system, 0, 1000, "a", "s"), entry(S::microphone, 1000, 2000, "m"), entry(S::system, 2000, 3000, "b", "s")},
       {entry(S::system, 0, 1000, "a", "s"), entry(S::microphone, 1000, 2000, "m"), entry(S::system, 2000, 3000, "b", "s")}},
      {"another name stays apart", {entry(S::system, 0, 1000, "a", "s", "Ann"), entry(S::system, 1000, 2000, "b", "s")},
       {entry(S::system, 0, 1000, "a", "s", "Ann"), entry(S::system, 1000, 2000, "b", "s")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript::merge_turns(std::span<const TranscriptEntry>(c.entries)), c.turns);
    EXPECT_EQ(transcript::merge_turns(std::vector<TranscriptEntry>(c.entries)), c.turns);
  }
}

TEST(TranscriptTurns, MarkdownParagraphs) {
  const std::vector<TranscriptEntry> entries = {entry(S::system, 0, 1000, " a "), entry(S::microphone, 65'000, 66'000, "b")};
  const auto label = [](const TranscriptEntry& e) { return speaker_label(e.source, e.speaker, e.name); };
  EXPECT_EQ(delta::markdown_paragraphs(entries, label), "**Them** \u00B7 00:00\na\n\n**You** \u00B7 01:05\nb");
  EXPECT_EQ(delta::markdown_paragraphs({}, label), "");
}

// The reading rules of the meeting records, one case a row: what reads, what fails with which
// words, and how what reads is written back.
TEST(MeetingRecords, EdgeCases) {
  enum class Kind { manifest, entry, rolling };
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    std::string expected;  // the written-back form (entries, rolling lines) or a part of the error
    bool reads;
  };
  const std::string track = R"({"file":"system.wav","samples":0,"dropped_packets":0})";
  const auto manifest = [&](const std::string& extra, const std::string& status = "complete") {
    return R"({"schema_version":1,"id":"m","title":"T","status":")" + status + R"(","created_at_ms":5,"system":)" +
           track + R"(,"microphone":)" + track + extra + "}";
  };
  const Case cases[] = {
      {"kind null fails", Kind::manifest, manifest(R"(,"kind":null)"), "", false},
      {"schema_version 255 reads", Kind::manifest, manifest("").replace(18, 1, "255"), "", true},
      {"schema_version 256 fails", Kind::manifest, manifest("").replace(18, 1, "256"), "", false},
      {"a capital C", Kind::manifest, manifest("", "Complete"),
       "unknown variant `Complete`, expected one of `starting`, `recording`, `transcribing`, `complete`, "
       "`interrupted`, `failed`",
       false},
      {"title twice", Kind::manifest, manifest(R"(,"title":"U")"), "duplicate field `title`", false},
      {"unknown key of any shape", Kind::manifest, manifest(R"(,"x":{"y":[null,{"z":1.5e3}]})"), "", true},
      {"negative first arrival", Kind::manifest,
       manifest(R"(,"ignored":0)").replace(manifest("").find(R"("file":"system.wav")"), 19,
                                            R"("file":"system.wav","first_arrival_us":-1)"),
       "", false},
      {"negative presentation time", Kind::manifest,
       manifest("").replace(manifest("").find(R"("file":"system.wav")"), 19, R"("file":"system.wav","first_pts_us":-20000)"),
       "", true},
      {"null speaker is written back without it", Kind::entry,
       R"({"source":"system","start_ms":1,"end_ms":2,"text":"a","speaker":null})",
       R"({"source":"system","start_ms":1,"end_ms":2,"text":"a"})", true},
      {"unknown source as an entry", Kind::entry, R"({"source":"screen","start_ms":1,"end_ms":2,"text":"a"})",
       "unknown variant `screen`, expected `system` or `microphone`", false},
      {"unknown source as a rolling line", Kind::rolling, R"({"source":"screen","start_ms":1,"end_ms":2,"text":"a"})",
       "data did not match any variant of untagged enum RollingLine", false},
      {"coverage of one track", Kind::rolling, R"({"covered_ms":{"system":1200}})",
       R"({"covered_ms":{"system":1200,"microphone":null}})", true},
      {"empty coverage", Kind::rolling, R"({"covered_ms":{}})", R"({"covered_ms":{"system":null,"microphone":null}})", true},
      {"coverage wins over entry keys", Kind::rolling,
       R"({"covered_ms":{},"source":"system","start_ms":1,"end_ms":2,"text":"a"})",
       R"({"covered_ms":{"system":null,"microphone":null}})", true},
      {"an entry as a rolling line", Kind::rolling, R"({"source":"microphone","start_ms":1,"end_ms":2,"text":"a"})",
       R"({"source":"microphone","start_ms":1,"end_ms":2,"text":"a"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> error;
    std::string written;
    switch (c.kind) {
      case Kind::manifest: {
        auto read = parse_manifest(c.text);
        if (!read) error = read.error().alternate();
        break;
      }
      case Kind::entry: {
        auto read = parse_entry_line(c.text);
        if (read) written = entry_line(*read);
        else error = read.error().alternate();
        break;
      }
      case Kind::rolling: {
        auto read = parse_rolling_line(c.text);
        if (read) written = rolling_line_text(*read);
        else error = read.error().alternate();
        break;
      }
    }
    if (!c.reads) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
      continue;
    }
    ASSERT_FALSE(error.has_value()) << *error;
    if (c.kind != Kind::manifest) {
      EXPECT_EQ(written, c.expected);
    }
  }

  // A chapter without a summary and a calendar without attendees are written back whole.
  auto read = parse_manifest(manifest(R"(,"calendar":{"title":"Sync"},"chapters":[{"title":"A","start_ms":0}])")).value();
  const auto text = manifest_text(read).value();
  EXPECT_NE(text.find("\"summary\": \"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"attendees\": []"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrin::meeting
