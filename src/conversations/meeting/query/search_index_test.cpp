#include "meeting/query/search_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace tavrin::meeting::query {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kIndexStart = 1'767'621'900'000;

std::string index_manifest(std::string_view extra = "") {
  return R"({"schema_version":1,"id":"x","title":"Budget review","status":"complete","created_at_ms":)" +
         std::to_string(kIndexStart) + std::string(extra) +
         R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})";
}

std::string index_line(std::string_view source, std::uint64_t start, std::string_view text,
                       std::string_view speaker = "") {
  return R"({"source":")" + std::string(source) + R"(","start_ms":)" + std::to_string(start) + R"(,"end_ms":)" +
         std::to_string(start + 2'000) + R"(,"text":")" + std::string(text) + "\"" +
         (speaker.empty() ? "" : R"(,"speaker":")" + std::string(speaker) + R"(","name":"Nela")") + "}\n";
}

// Everything a report reads of a loaded meeting, stems by their text, so that two loads compare.
std::string described(const LoadedMeeting& m) {
  std::string out = m.manifest.id + " source " + std::string(source_word(m.source)) + "\n";
  for (const std::string& w : m.warnings) out += "warning " + w + "\n";
  for (const TranscriptEntry& e : m.entries) out += "line " + entry_line(e) + "\n";
  // A meeting holds read passages only while someone uses them.
  const auto held = m.passages ? m.passages : m.lazy_passages->get(m);
  const MeetingPassages& p = *held;
  for (std::size_t d = 0; d < p.documents.size(); ++d) {
    const SearchDocument& doc = p.documents[d];
    out += "doc [" + doc.text + "] tokens " + std::to_string(doc.token_count) + " at " + std::to_string(doc.start_ms);
    if (doc.speaker) {
      out += " by " + speaker_label(doc.speaker->source, doc.speaker->speaker, doc.speaker->name);
      out += " first " + std::to_string(p.first_line[d]) + " end " + std::to_string(p.end_ms[d]);
    }
    for (const auto& [id, n] : doc.term_counts) out += " " + std::string(stem_text(id)) + "=" + std::to_string(n);
    out += "\n";
  }
  return out + (p.has_notes ? "notes\n" : "");
}

class Index : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path f = meetings() / name;
    fs::create_directories(f);
    return f;
  }
  fs::path meetings() const { return dir_.path() / "meetings"; }
  // A finished meeting with merged and separate passages, a line out of order, a blank one, one
  // that does not read, two speakers and stored notes.
  fs::path sample(const std::string& name = "2026-01-05-budget") {
    const fs::path f = folder(name);
    support::write_file(f / "manifest.json",
                        index_manifest(R"(,"notes":{"title":"Brix","summary":"Pricing talk.","written_by":{"writer":"agent","name":"Claude"}})"));
    support::write_file(f / "transcript.ndjson",
                        index_line("microphone", 0, "  we talk about Brix pricing ") +
                            index_line("microphone", 2'500, "and the launch plans") +
                            index_line("system", 1'000, "first they said hello", "SPEAKER_01") + "not json\n" +
                            index_line("system", 9'000, "   ") + index_line("system", 12'000, "café déjà vu", "SPEAKER_01"));
    support::write_file(f / "transcript.md", "# Budget review\n");
    return f;
  }
  // Meetings "2026-01-0N-quiet" that say nothing of Brix, their one line ending at 2 s.
  void quiet_meetings(int count) {
    for (int i = 0; i < count; ++i) {
      const fs::path f = folder("2026-01-0" + std::to_string(i + 1) + "-quiet");
      support::write_file(f / "manifest.json", index_manifest());
      support::write_file(f / "transcript.ndjson", index_line("system", 0, "the road map and the hiring plan"));
    }
  }
  // "2026-01-06-failed": a meeting whose live transcription failed, with its error and speakers.
  fs::path failed_meeting() {
    const fs::path failed = folder("2026-01-06-failed");
    support::write_file(failed / "manifest.json", index_manifest());
    support::write_file(failed / "transcript.ndjson", index_line("microphone", 0, "the kestrel pricing came later"));
    support::write_file(failed / "transcript.rolling.error.txt", " The service refused the key. \n");
    support::write_file(failed / "speakers.json", R"({"speakers":[{"source":"microphone","speaker":"0"}]})");
    return failed;
  }
  std::shared_ptr<const SearchIndex> index() const { return SearchIndex::in_data(dir_.path() / "data", meetings()); }
  // What a catalogue without the index reads: the truth every indexed load must give.
  std::string truth() const {
    auto loaded = load_meetings(meetings());
    EXPECT_TRUE(loaded);
    std::string out;
    for (const LoadedMeeting& m : loaded->meetings) out += described(m);
    return out;
  }
  std::string indexed() const {
    auto loaded = load_meetings(meetings(), index());
    EXPECT_TRUE(loaded);
    std::string out;
    for (const LoadedMeeting& m : loaded->meetings) out += described(m);
    return out;
  }
  std::string report(std::shared_ptr<const SearchIndex> with) const {
    auto loaded = load_meetings(meetings(), std::move(with));
    EXPECT_TRUE(loaded);
    SearchArgs args;
    args.query = "bricks pricing";
    auto out = search_report(*loaded, args, {}, kIndexStart);
    EXPECT_TRUE(out) << out.error().message();
    return out.value_or("");
  }
  support::ScopedTimeZone tz_{"UTC"};
  support::TempDir dir_;
};

TEST_F(Index, RoundTripGivesWhatReadingGaveAndIsPrivate) {
  const fs::path f = sample();
  const std::string expected = truth();
  ASSERT_NE(expected.find("warning skipped 1 unreadable lines in transcript.ndjson"), std::string::npos) << expected;
  EXPECT_EQ(indexed(), expected);  // builds the entry
  const fs::path entry = index()->entry_path(f.filename().string());
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(indexed(), expected);  // reads it
  EXPECT_EQ(report(index()), report(nullptr));

  // The entry is what the second load used: counts made from another line under the same stamps
  // show, beside the transcript's own text, which the entry does not hold.
  const auto other = load_meetings(meetings());
  ASSERT_TRUE(other);
  LoadedMeeting changed = other->meetings.front();
  changed.entries.front().text = "planted";
  changed.passages = std::make_shared<const MeetingPassages>(meeting_passages(changed));
  const std::string planted = index()->encode(f.filename().string(), fingerprint_of(f), changed);
  EXPECT_EQ(planted.find("planted"), std::string::npos);
  EXPECT_TRUE(index()->decode(planted, f.filename().string(), fingerprint_of(f)));
  support::write_file(entry, planted);
  const std::string read = indexed();
  EXPECT_NE(read.find(" plant=1"), std::string::npos) << read;
  EXPECT_NE(read.find("doc [we talk about Brix pricing] tokens 1 at 0 by You first 0 end 2000 plant=1\n"),
            std::string::npos) << read;

  struct stat st{};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(entry.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_.path() / "data" / "caches").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// An entry that is damaged, of another format or built from other files is never used: the load
// reads the folder and writes a sound entry in its place.
TEST_F(Index, UnusableEntriesAreReadAgainAndReplaced) {
  const fs::path f = sample();
  const std::string name = f.filename().string();
  const std::string expected = truth();
  ASSERT_EQ(indexed(), expected);
  const std::string sound = support::read_file(index()->entry_path(name));
  ASSERT_FALSE(sound.empty());
  Fingerprint older = fingerprint_of(f);
  older[3]->length += 1;
  const auto other_meetings = SearchIndex::in_data(dir_.path() / "data", dir_.path() / "elsewhere");
  const auto loaded = load_meetings(meetings());
  ASSERT_TRUE(loaded);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = sound;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string version = sound;
  version[8] ^= 0x01;  // the version number follows the eight bytes of the file's mark
  // A passage that counts one stem twice, in an entry that is otherwise whole.
  LoadedMeeting doubled = loaded->meetings.front();
  auto twice = std::make_shared<MeetingPassages>(meeting_passages(doubled));
  auto& counts = twice->documents.front().term_counts;
  counts.push_back(counts.front());
  doubled.passages = twice;
  const Case cases[] = {
      {"a byte changed", flipped},
      {"cut short", sound.substr(0, sound.size() - 7)},
      {"only the header", sound.substr(0, 28)},
      {"empty", ""},
      {"another version", version},
      {"another mark", "X" + sound.substr(1)},
      {"stale stamps", index()->encode(name, older, loaded->meetings.front())},
      {"another meetings folder", other_meetings->encode(name, fingerprint_of(f), loaded->meetings.front())},
      {"another meeting's name", index()->encode("other", fingerprint_of(f), loaded->meetings.front())},
      {"a stem twice in a passage", index()->encode(name, fingerprint_of(f), doubled)},
  };
  // Whichever byte of the file a fault changes, the entry is not read: the checksum takes each
  // byte into account, whatever place it has among the words it hashes side by side.
  for (std::size_t at = 0; at < sound.size(); ++at) {
    std::string bytes = sound;
    bytes[at] ^= 0x04;
    ASSERT_FALSE(index()->decode(bytes, name, fingerprint_of(f))) << "a change at byte " << at << " of " << sound.size();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::write_file(index()->entry_path(name), c.bytes);
    EXPECT_FALSE(index()->decode(c.bytes, name, fingerprint_of(f)));
    EXPECT_EQ(indexed(), expected);
    EXPECT_EQ(support::read_file(index()->entry_path(name)), sound);
  }
}

// An entry's stems in order follow its counts under a checksum of their own: a read of the counts
// alone takes none of them, and a damaged byte among them fails only a read that uses them, which
// a search of several words is, so that the entry is built again from the transcript.
TEST_F(Index, DamagedStemsInOrderAreBuiltAgainByTheSearchThatReadsThem) {
  const fs::path f = sample();
  const std::string name = f.filename().string();
  const Fingerprint stamps = fingerprint_of(f);
  const std::string expected = report(nullptr);
  ASSERT_EQ(report(index()), expected);
  const std::string sound = support::read_file(index()->entry_path(name));
  const auto whole = index()->decode(sound, name, stamps);
  const auto counts = index()->read(name, stamps, IndexRead::counts);
  ASSERT_TRUE(whole && counts);
  EXPECT_EQ(counts->first_line, whole->first_line);
  EXPECT_EQ(counts->token_counts, whole->token_counts);
  EXPECT_EQ(counts->term_counts, whole->term_counts);
  EXPECT_TRUE(counts->stems.empty());
  // The sample's stems are few, each numbered in one byte: the file's last bytes, one a token.
  std::size_t tokens = 0;
  for (const std::uint32_t n : whole->token_counts) tokens += n;
  ASSERT_GT(tokens, 0U);
  ASSERT_LT(tokens, sound.size());
  for (std::size_t at = sound.size() - tokens; at < sound.size(); ++at) {
    std::string bytes = sound;
    bytes[at] ^= 0x04;
    EXPECT_FALSE(index()->decode(bytes, name, stamps)) << "a change at byte " << at;
    EXPECT_TRUE(index()->decode(bytes, name, stamps, IndexRead::counts)) << "a change at byte " << at;
  }
  const std::string cases[] = {sound.substr(0, sound.size() - 1), sound + "x",
                               sound.substr(0, sound.size() - 1) + static_cast<char>(sound.back() ^ 0x04)};
  for (const std::string& damaged : cases) {
    support::write_file(index()->entry_path(name), damaged);
    EXPECT_TRUE(index()->read(name, stamps, IndexRead::counts));
    EXPECT_EQ(report(index()), expected);
    EXPECT_EQ(support::read_file(index()->entry_path(name)), sound);
  }
}

// An entry holds the counts and not the words: it is smaller than the text it indexes.
TEST_F(Index, AnEntryIsSmallerThanItsText) {
  static const char* const kWords[] = {"budget", "team", "launch", "customer", "plan",   "week",    "design",
                                       "review", "sales", "hiring", "office",  "update", "quarter", "price"};
  const fs::path f = folder("2026-01-05-long");
  support::write_file(f / "manifest.json", index_manifest());
  std::string lines;
  std::size_t text_bytes = 0;
  std::uint32_t state = 7;
  for (int l = 0; l < 300; ++l) {
    std::string text;
    for (int w = 0; w < 14; ++w) {
      state = state * 1'103'515'245U + 12'345U;
      text += std::string(w == 0 ? "" : " ") + kWords[(state >> 16) % std::size(kWords)];
    }
    text_bytes += text.size();
    lines += index_line(l % 2 == 0 ? "microphone" : "system", static_cast<std::uint64_t>(l) * 5'000, text);
  }
  support::write_file(f / "transcript.ndjson", lines);
  ASSERT_EQ(indexed(), truth());
  EXPECT_LT(fs::file_size(index()->entry_path(f.filename().string())), text_bytes);
}

TEST_F(Index, AChangedTranscriptIsReadAgain) {
  const fs::path f = sample();
  ASSERT_EQ(indexed(), truth());
  support::write_file(f / "transcript.ndjson", index_line("system", 0, "a new Kestrel line"));
  const std::string now = indexed();
  EXPECT_EQ(now, truth());
  EXPECT_NE(now.find("a new Kestrel line"), std::string::npos) << now;
  EXPECT_EQ(now.find("Brix pricing"), std::string::npos) << now;
  EXPECT_TRUE(index()->read(f.filename().string(), fingerprint_of(f)));
}

TEST_F(Index, ADeletedMeetingTakesItsEntryAlong) {
  const fs::path kept = sample("2026-01-05-kept");
  const fs::path gone = sample("2026-01-06-gone");
  ASSERT_EQ(indexed(), truth());
  ASSERT_TRUE(fs::exists(index()->entry_path("2026-01-06-gone")));
  fs::remove_all(gone);
  EXPECT_EQ(indexed(), truth());
  EXPECT_FALSE(fs::exists(index()->entry_path("2026-01-06-gone")));
  EXPECT_TRUE(index()->read(kept.filename().string(), fingerprint_of(kept)));
}

// A meeting taken from the index reads its passages only when a search needs them; an entry gone
// in between gives the same hits from the lines.
TEST_F(Index, PassagesReadForASearchGiveTheSameReport) {
  sample("2026-01-05-budget");
  const fs::path other = folder("2026-01-04-other");
  support::write_file(other / "manifest.json", index_manifest());
  support::write_file(other / "transcript.ndjson", index_line("system", 0, "nothing about the price of bricks here"));
  const std::string expected = report(nullptr);
  ASSERT_NE(expected.find("2 meetings"), std::string::npos) << expected;
  ASSERT_EQ(report(index()), expected);  // builds the entries
  EXPECT_EQ(report(index()), expected);  // reads them, then the passages of the meetings hit
  auto loaded = load_meetings(meetings(), index());
  ASSERT_TRUE(loaded);
  for (const LoadedMeeting& m : loaded->meetings) EXPECT_TRUE(m.lazy_passages && !m.passages) << m.manifest.id;
  fs::remove_all(index()->folder());
  SearchArgs args;
  args.query = "bricks pricing";
  EXPECT_EQ(search_report(*loaded, args, {}, kIndexStart).value_or(""), expected);
}

TEST_F(Index, ARecordingMeetingIsNotKept) {
  const fs::path f = sample();
  support::write_file(f / "active.lock", "");
  const int fd = ::open((f / "active.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock of another open file description is what a recording process holds.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(indexed(), truth());
  EXPECT_FALSE(fs::exists(index()->entry_path(f.filename().string())));
  ::close(fd);
}

// Two processes writing the same entry over and over: a reader meets either writer's whole
// entry, never part of one, and no temporary file stays behind.
TEST_F(Index, ConcurrentWritersNeverLeaveATornEntry) {
  const fs::path f = sample();
  const std::string name = f.filename().string();
  auto loaded = load_meetings(meetings());
  ASSERT_TRUE(loaded);
  LoadedMeeting first = loaded->meetings.front();
  LoadedMeeting second = first;
  for (int i = 0; i < 200; ++i) second.entries.push_back(second.entries.back());
  second.passages = std::make_shared<const MeetingPassages>(meeting_passages(second));
  const auto stamps = fingerprint_of(f);
  const auto idx = index();
  idx->write(name, stamps, first);  // makes the folders before the writers race
  pid_t writers[2] = {-1, -1};
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      for (int i = 0; i < 300; ++i) idx->write(name, stamps, w == 0 ? first : second);
      ::_exit(0);
    }
  }
  const std::size_t sizes[2] = {first.entries.size(), second.entries.size()};
  int reads = 0;
  for (bool running = true; running;) {
    running = false;
    for (const pid_t pid : writers) running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
    const auto read = idx->read(name, stamps);
    ASSERT_TRUE(read) << "read " << reads;
    ASSERT_TRUE(read->line_count == sizes[0] || read->line_count == sizes[1]);
    ++reads;
  }
  for (const auto& e : fs::directory_iterator(idx->folder())) {
    EXPECT_EQ(e.path().extension(), ".index") << e.path();
  }
}

std::vector<std::string> read_lines_of(const LoadedMeetings& loaded) {
  std::vector<std::string> out;
  for (const LoadedMeeting& m : loaded.meetings) {
    if (m.entries.is_read()) out.push_back(m.manifest.id);
  }
  std::ranges::sort(out);
  return out;
}

// With the index warm, a search reads the transcripts of no meeting whose hits it does not show:
// the others are ranked by their entries alone (their transcripts moved away change nothing), the
// same report comes out as from reading every folder, and no meeting keeps the lines read for it.
TEST_F(Index, ASearchReadsTheLinesOfOnlyTheMeetingsItShows) {
  sample("2026-01-05-budget");
  quiet_meetings(3);
  ASSERT_TRUE(load_meetings(meetings(), index()));  // builds the entries
  const std::string later = std::to_string(kIndexStart / 1'000 + 5);  // after the quiet meetings' end
  struct Case {
    const char* query;
    std::optional<std::string> since;
    std::vector<std::string> read;
    std::uint32_t limit = 10;
  };
  const std::vector<std::string> quiet = {"2026-01-01-quiet", "2026-01-02-quiet", "2026-01-03-quiet"};
  const std::vector<std::string> all = {"2026-01-01-quiet", "2026-01-02-quiet", "2026-01-03-quiet", "2026-01-05-budget"};
  const Case cases[] = {
      {"bricks pricing", std::nullopt, {"2026-01-05-budget"}},
      {"bricks pricing", later, {"2026-01-05-budget"}},
      {"hiring", std::nullopt, quiet},
      // A word three meetings hold, one hit shown: the other two are counted, never read.
      {"hiring", std::nullopt, {"2026-01-01-quiet"}, 1},
      {"hiring", later, {}},
      {"kestrel", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " since " + c.since.value_or("-") + " limit " + std::to_string(c.limit));
    SearchArgs args;
    args.query = c.query;
    args.since = c.since;
    args.limit = c.limit;
    const auto plain = load_meetings(meetings());
    const auto loaded = load_meetings(meetings(), index());
    ASSERT_TRUE(plain && loaded);
    const std::string expected = search_report(*plain, args, {}, kIndexStart + 60'000).value_or("!");
    for (const std::string& id : all) {
      if (std::ranges::find(c.read, id) == c.read.end()) {
        fs::rename(meetings() / id / "transcript.ndjson", dir_.path() / (id + ".ndjson"));
      }
    }
    EXPECT_EQ(search_report(*loaded, args, {}, kIndexStart + 60'000).value_or("?"), expected);
    EXPECT_EQ(read_lines_of(*loaded), std::vector<std::string>{});
    for (const std::string& id : all) {
      if (fs::exists(dir_.path() / (id + ".ndjson"))) {
        fs::rename(dir_.path() / (id + ".ndjson"), meetings() / id / "transcript.ndjson");
      }
    }
  }
}

// A transcript changed after its meeting was loaded: its entry counted other words, so the hit is
// ranked again from the lines the search reads, and its marks stand on the words that match.
TEST_F(Index, ATranscriptChangedAfterTheLoadIsRankedFromItsLines) {
  const fs::path f = sample();
  quiet_meetings(2);
  ASSERT_TRUE(load_meetings(meetings(), index()));  // builds the entries
  const auto loaded = load_meetings(meetings(), index());
  ASSERT_TRUE(loaded);
  support::write_file(f / "transcript.ndjson", index_line("microphone", 0, "so then we talk about Brix pricing") +
                                                   index_line("microphone", 2'500, "and the launch plans"));
  SearchArgs args;
  args.query = "pricing";
  const std::string got = search_report(*loaded, args, {}, kIndexStart).value_or("!");
  EXPECT_NE(got.find("    hit: so then we talk about Brix **pricing** and the launch plans\n"), std::string::npos) << got;
}

// An index an older release wrote is never read: the load that meets it reads every meeting
// again, writes each entry and the folder file in this release's format and logs its progress,
// before any search; a damaged folder file is built again the same way.
TEST_F(Index, AnOlderOrDamagedIndexIsBuiltAgainAtTheLoad) {
  sample("2026-01-05-budget");
  quiet_meetings(3);
  const std::string expected = report(nullptr);
  ASSERT_EQ(report(index()), expected);  // builds the index
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(index()->folder())) {
    if (e.path().extension() == ".index") entries.push_back(e.path());
  }
  ASSERT_EQ(entries.size(), 4u);
  std::map<fs::path, std::string> sound;
  for (const fs::path& e : entries) sound[e] = support::read_file(e);
  const fs::path records = index()->folder_file_path();
  const std::string sound_records = support::read_file(records);
  // The version follows the eight bytes of the file's mark.
  const auto version_of = [](const std::string& bytes) {
    std::uint32_t v = 0;
    if (bytes.size() >= 12) std::memcpy(&v, bytes.data() + 8, 4);
    return v;
  };
  const auto older = [&](const fs::path& file) {
    std::string bytes = support::read_file(file);
    const std::uint32_t v = version_of(bytes) - 1;
    std::memcpy(bytes.data() + 8, &v, 4);
    support::write_file(file, bytes);
  };
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"an older release's", [&] {
         for (const fs::path& e : entries) older(e);
         older(records);
       }, "written by an older release"},
      {"a damaged folder file", [&] {
         std::string bytes = sound_records;
         bytes[bytes.size() / 2] ^= 0x20;
         support::write_file(records, bytes);
       }, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    {
      const base::log::Capture capture;
      ASSERT_TRUE(load_meetings(meetings(), index()));
      const auto begun = capture.find("building the meeting search index");
      ASSERT_FALSE(begun.empty());
      EXPECT_EQ(begun.front().field("index"), c.reason);
      EXPECT_EQ(begun.front().field("meetings"), "4");
      EXPECT_EQ(capture.find("built the meeting search index").size(), 1u);
    }
    for (const fs::path& e : entries) EXPECT_EQ(support::read_file(e), sound[e]) << e;
    const std::string rebuilt = support::read_file(records);
    EXPECT_EQ(version_of(rebuilt), version_of(sound_records));
    EXPECT_TRUE(index()->decode_folder_file(rebuilt));
    EXPECT_EQ(report(index()), expected);
    // The next load finds the index whole and tells nothing.
    const base::log::Capture quiet;
    ASSERT_TRUE(load_meetings(meetings(), index()));
    EXPECT_TRUE(quiet.find("building the meeting search index").empty());
  }
}

// A meeting's own title is a hit of its own, placed as the title, and a speaker's name finds the
// passages that speaker said, with what was said as the hit's text; a speaker filter keeps no
// title hit, as it keeps no notes hit.
TEST_F(Index, AMeetingsTitleAndASpeakersNameAreSearchedAsText) {
  sample();
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "loaded");
    const auto loaded = counted ? load_counted(meetings()) : load_meetings(meetings(), index());
    ASSERT_TRUE(loaded);
    SearchArgs args;
    args.query = "review";
    const std::string title = search_report(*loaded, args, {}, kIndexStart).value_or("!");
    EXPECT_NE(title.find("[1] 2026-01-05-budget \"Budget review\" · title · Title · score "), std::string::npos) << title;
    EXPECT_NE(title.find("    hit: Budget **review**\n"), std::string::npos) << title;
    args.speaker = "Nela";
    EXPECT_TRUE(search_report(*loaded, args, {}, kIndexStart).value_or("!").starts_with("0 matching passages"));
    args.query = "nela";
    args.speaker.reset();
    const std::string named = search_report(*loaded, args, {}, kIndexStart).value_or("!");
    EXPECT_TRUE(named.starts_with("2 matching passages for nela ")) << named;
    EXPECT_NE(named.find(" · Nela · score "), std::string::npos) << named;
    EXPECT_NE(named.find("    hit: first they said hello\n"), std::string::npos) << named;
  }
}

// A folder of meetings of every kind, searched through every way of reading it: without the
// index, while the index is built, from the index, and counted. Each query gives the same report
// every time, with the meetings it names as a search always named them, the one being
// recorded and the one whose live transcription failed among them.
TEST_F(Index, EveryWayOfReadingAFolderGivesTheSameSearches) {
  sample("2026-01-05-budget");  // notes "Brix", Nela speaking, a title of its own
  quiet_meetings(2);
  failed_meeting();
  const fs::path live = folder("2026-01-07-live");
  support::write_file(live / "manifest.json", R"({"schema_version":1,"id":"x","title":"Standup","status":"recording","created_at_ms":)" +
                                                  std::to_string(kIndexStart + 86'400'000) +
                                                  R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                                                  R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  support::write_file(live / "transcript.rolling.ndjson", index_line("system", 0, "a kestrel flew over the hiring plan"));
  support::write_file(live / "active.lock", "");
  const int lock = ::open((live / "active.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  struct Case {
    const char* what;
    const char* query;
    std::optional<std::string> speaker;
    const char* header;               // the report's first line
    std::vector<std::string> named;   // the meetings with hits, best first
  };
  const Case cases[] = {
      {"the transcript", "kestrel", std::nullopt,
       "2 matching passages for kestrel (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-06-failed", "2026-01-07-live"}},
      {"transcripts and notes", "pricing", std::nullopt,
       "3 matching passages for pric (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-05-budget", "2026-01-06-failed"}},
      {"the notes' title", "brix", std::nullopt,
       "2 matching passages for brix (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-05-budget"}},
      {"a meeting's title only", "review", std::nullopt,
       "4 matching passages for review (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-01-quiet", "2026-01-05-budget", "2026-01-06-failed", "2026-01-02-quiet"}},
      {"a speaker by name", "hello", "Nela",
       "1 matching passages for hello (stemmed, fuzzy; quote words for exact phrases) by speaker Nela in 1 meetings.",
       {"2026-01-05-budget"}},
      {"a speaker's name as a word", "nela", std::nullopt,
       "2 matching passages for nela (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-05-budget"}},
      {"the recording meeting and the quiet ones", "hiring", std::nullopt,
       "3 matching passages for hir (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.",
       {"2026-01-07-live", "2026-01-01-quiet", "2026-01-02-quiet"}},
      {"nothing", "zeppelin", std::nullopt,
       "0 matching passages for zeppelin (stemmed, fuzzy; quote words for exact phrases) in 5 meetings.", {}},
  };
  const auto ways = std::to_array<std::pair<const char*, std::function<base::Result<LoadedMeetings>()>>>({
      {"without the index", [&] { return load_meetings(meetings()); }},
      {"building the index", [&] { return load_meetings(meetings(), index()); }},
      {"from the index", [&] { return load_meetings(meetings(), index()); }},
      {"counted", [&] { return load_counted(meetings()); }},
  });
  std::vector<std::string> first;  // per case, the report
  for (const auto& [way, load] : ways) {
    SCOPED_TRACE(way);
    const auto loaded = load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->meetings.size(), 5U);
    for (const LoadedMeeting& m : loaded->meetings) {
      const TranscriptFacts facts = transcript_facts(m);
      if (m.manifest.id == "2026-01-07-live") {
        EXPECT_TRUE(m.in_progress);
        EXPECT_EQ(facts.source, TranscriptSource::rolling);
      } else {
        EXPECT_FALSE(m.in_progress) << m.manifest.id;
        EXPECT_EQ(facts.source, TranscriptSource::final_transcript) << m.manifest.id;
      }
      EXPECT_EQ(m.manifest.live_transcription_error,
                m.manifest.id == "2026-01-06-failed" ? std::optional<std::string>("The service refused the key.")
                                                     : std::nullopt)
          << m.manifest.id;
      EXPECT_EQ(m.roster.empty(), m.manifest.id != "2026-01-06-failed") << m.manifest.id;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      SearchArgs args;
      args.query = c.query;
      args.speaker = c.speaker;
      const std::string report = search_report(*loaded, args, {}, kIndexStart + 2 * 86'400'000).value_or("!");
      EXPECT_EQ(report.substr(0, report.find('\n')), c.header) << report;
      std::vector<std::string> named;
      const auto by_meeting = report.find("By meeting:\n");
      for (std::size_t at = by_meeting == std::string::npos ? report.size() : by_meeting + 12;
           at < report.size() && report.compare(at, 2, "- ") == 0; at = report.find('\n', at) + 1) {
        named.push_back(report.substr(at + 2, report.find(' ', at + 2) - at - 2));
      }
      EXPECT_EQ(named, c.named) << report;
      if (first.size() <= i) {
        first.push_back(report);
      } else {
        EXPECT_EQ(report, first[i]);
      }
    }
  }
  ::close(lock);
}

// A counted load keeps each meeting's counts only, as a warm index does: searches and the reports
// of one meeting are those of a full load, and no search leaves a meeting holding its lines.
TEST_F(Index, ACountedLoadKeepsOnlyCountsAndAnswersTheSame) {
  sample("2026-01-05-budget");
  quiet_meetings(3);
  struct Case {
    const char* query;
    std::optional<std::string> speaker;
  };
  const Case cases[] = {{"bricks pricing", std::nullopt}, {"hiring plan", std::nullopt}, {"pricing hiring", "Nela"},
                        {"kestrel", std::nullopt}, {"pricing", "Bogdan"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " by " + c.speaker.value_or("-"));
    SearchArgs args;
    args.query = c.query;
    args.speaker = c.speaker;
    const auto plain = load_meetings(meetings());
    const auto counted = load_counted(meetings());
    ASSERT_TRUE(plain && counted);
    for (const LoadedMeeting& m : counted->meetings) EXPECT_TRUE(m.lazy_passages && !m.passages) << m.manifest.id;
    const auto text = [](const base::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); };
    EXPECT_EQ(text(search_report(*counted, args, {}, kIndexStart)), text(search_report(*plain, args, {}, kIndexStart)));
    EXPECT_EQ(read_lines_of(*counted), std::vector<std::string>{});
  }
  const auto plain = load_meetings(meetings());
  const auto counted = load_counted(meetings());
  ASSERT_TRUE(plain && counted);
  const std::uint64_t now = kIndexStart + 60'000;
  EXPECT_EQ(meeting_document(*counted, "2026-01-05-budget", {}, std::nullopt, now).value_or("?"),
            meeting_document(*plain, "2026-01-05-budget", {}, std::nullopt, now).value_or("!"));
  EXPECT_EQ(list_report(*counted, {}, now).value_or("?"), list_report(*plain, {}, now).value_or("!"));
}

// Every report reads the same from a warm index as from the folders, whichever it asks first.
TEST_F(Index, ReportsOfLinesReadLaterAreThoseOfTheFolders) {
  sample("2026-01-05-budget");
  quiet_meetings(2);
  ASSERT_TRUE(load_meetings(meetings(), index()));
  const std::uint64_t now = kIndexStart + 60'000;
  using Report = std::function<base::Result<std::string>(const LoadedMeetings&)>;
  const auto searched = [now](std::string query, std::optional<std::string> speaker) -> Report {
    return [=](const LoadedMeetings& l) {
      SearchArgs args;
      args.query = query;
      args.speaker = speaker;
      return search_report(l, args, {}, now);
    };
  };
  const std::pair<const char*, Report> reports[] = {
      {"list", [now](const LoadedMeetings& l) { return list_report(l, {}, now); }},
      {"list since", [now](const LoadedMeetings& l) {
         return list_report(l, {std::to_string(kIndexStart / 1'000 + 5), std::nullopt, std::nullopt, 20, true}, now);
       }},
      {"transcript", [now](const LoadedMeetings& l) {
         return transcript::transcript_report(l, {"2026-01-05-budget", "0:02", std::nullopt, std::nullopt, std::nullopt, 20'000}, now);
       }},
      {"document", [now](const LoadedMeetings& l) { return meeting_document(l, "2026-01-05-budget", {}, std::nullopt, now); }},
      {"notes", [](const LoadedMeetings& l) -> base::Result<std::string> {
         return notes_report(*BASE_TRY(find_meeting(l, "2026-01-05-budget")));
       }},
      {"search by speaker", searched("pricing hiring", "Nela")},
      {"search by an unknown speaker", searched("pricing", "Bogdan")},
      {"search of one meeting", [now](const LoadedMeetings& l) {
         SearchArgs args;
         args.query = "bricks";
         args.meeting_id = "2026-01-05-budget";
         return search_report(l, args, {}, now);
       }},
  };
  for (const auto& [what, report] : reports) {
    SCOPED_TRACE(what);
    const auto plain = load_meetings(meetings());
    const auto loaded = load_meetings(meetings(), index());
    ASSERT_TRUE(plain && loaded);
    const auto expected = report(*plain);
    const auto got = report(*loaded);
    ASSERT_EQ(got.has_value(), expected.has_value());
    EXPECT_EQ(got ? *got : got.error().message(), expected ? *expected : expected.error().message());
    // A second report from the same meetings reads what the first one read.
    const auto again = report(*loaded);
    EXPECT_EQ(again ? *again : again.error().message(), expected ? *expected : expected.error().message());
  }
}

// The index entry replaced under the same stamps after a meeting's lines were read: the passages
// a later search reads must be those of the lines the meeting holds, whatever the entry says.
TEST_F(Index, PassagesCountOnlyWithTheLinesTheMeetingHolds) {
  const fs::path f = sample();
  const std::string name = f.filename().string();
  const std::string expected = report(nullptr);
  ASSERT_EQ(report(index()), expected);
  const auto loaded = load_meetings(meetings(), index());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->meetings.front().entries.size(), 4u);  // reads the lines
  const auto other = load_meetings(meetings());
  ASSERT_TRUE(other);
  LoadedMeeting changed = other->meetings.front();
  changed.entries.front().text = "planted";
  changed.entries.push_back(changed.entries.back());
  changed.passages = std::make_shared<const MeetingPassages>(meeting_passages(changed));
  support::write_file(index()->entry_path(name), index()->encode(name, fingerprint_of(f), changed));
  SearchArgs args;
  args.query = "bricks pricing";
  EXPECT_EQ(search_report(*loaded, args, {}, kIndexStart).value_or(""), expected);
}

// Lines read once for all threads that ask at the same time; a copy reads on its own.
TEST(MeetingLines, ReadOnceForEveryThreadAndCopiesApart) {
  std::atomic<int> reads{0};
  const TranscriptEntry line{MeetingSource::system, 0, 2'500, "hello", std::nullopt, std::nullopt};
  const MeetingLines lines = MeetingLines::deferred(2'500, [&] {
    ++reads;
    return std::vector<TranscriptEntry>(50, line);
  });
  const MeetingLines copy = lines;
  EXPECT_FALSE(lines.is_read());
  EXPECT_EQ(lines.latest_end_ms(), 2'500u);
  std::vector<const TranscriptEntry*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      threads.push_back(base::spawn("lines-" + std::to_string(t), [&, t] {
        std::size_t count = 0;
        for (const TranscriptEntry& e : lines) count += e.text == "hello" ? 1 : 0;
        if (count == 50) seen[t] = lines.data();
      }));
    }
  }
  EXPECT_EQ(reads.load(), 1);
  for (const TranscriptEntry* p : seen) EXPECT_EQ(p, lines.data());
  EXPECT_FALSE(copy.is_read());
  // Lines for one use are read apart and left unheld; held lines are lent as they are.
  EXPECT_EQ(copy.in_use()->size(), 50u);
  EXPECT_FALSE(copy.is_read());
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(lines.in_use()->data(), lines.data());
  EXPECT_EQ(reads.load(), 2);
}

// Meetings read from a warm index by several threads at once, as the server's tool calls may:
// each gets the reports one thread alone gets.
TEST_F(Index, ThreadsReadingOneCatalogueGetTheSameReports) {
  sample("2026-01-05-budget");
  quiet_meetings(3);
  const MeetingCatalogue catalogue(meetings(), index());
  ASSERT_TRUE(catalogue.load_meetings());
  const auto one = load_meetings(meetings());
  ASSERT_TRUE(one);
  SearchArgs args;
  args.query = "bricks hiring";
  const std::uint64_t now = kIndexStart + 60'000;
  const std::string search = search_report(*one, args, {}, now).value_or("?");
  const std::string document = meeting_document(*one, "2026-01-02-quiet", {}, std::nullopt, now).value_or("?");
  const auto shared = catalogue.load_meetings();
  ASSERT_TRUE(shared);
  std::vector<std::string> got(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
      threads.push_back(base::spawn("reports-" + std::to_string(t), [&, t] {
        const auto loaded = t % 2 == 0 ? catalogue.load_meetings() : shared;
        if (!loaded) return;
        got[t] = search_report(*loaded, args, {}, now).value_or("!") +
                 meeting_document(*loaded, "2026-01-02-quiet", {}, std::nullopt, now).value_or("!");
      }));
    }
  }
  for (const std::string& g : got) EXPECT_EQ(g, search + document);
}

// Waits until the clock file times come from has moved past every file written so far: a load
// then trusts the records it makes, as it would for files written a while before. A file written
// now has a time no earlier than any written before it; the coarse clock's reading can lag a
// file's time by most of a tick (more on a loaded machine), so the wait is for that file's time.
void past_the_writes(const fs::path& folder) {
  const fs::path probe = folder / ".clock-probe";
  support::write_file(probe, "");
  struct stat st{};
  ASSERT_EQ(::stat(probe.c_str(), &st), 0);
  const std::pair<std::int64_t, std::int64_t> written{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  fs::remove(probe);
  while (file_clock_now() <= written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Everything a report shows of each meeting, and the reports of a few searches.
std::string shown(const LoadedMeetings& loaded) {
  std::string out;
  for (const LoadedMeeting& m : loaded.meetings) {
    out += described(m) + "title " + m.manifest.title + (m.in_progress ? " recording" : "") + " error " +
           m.manifest.live_transcription_error.value_or("-") + " speakers " +
           std::to_string(m.roster.speakers.size()) + "\n";
  }
  for (const auto& s : loaded.skipped) out += "skipped " + s.id + "\n";
  struct Query {
    const char* words;
    std::optional<std::string> speaker;
  };
  // In a transcript, the notes, a title, by a speaker, a speaker's name, nowhere.
  const Query queries[] = {{"kestrel", {}}, {"brix", {}}, {"review", {}}, {"hello", "Nela"}, {"nela", {}}, {"zeppelin", {}}};
  for (const Query& q : queries) {
    SearchArgs args;
    args.query = q.words;
    args.speaker = q.speaker;
    out += search_report(loaded, args, {}, kIndexStart + 86'400'000).value_or("!");
  }
  return out;
}

// The folder's records give what a plain read of the folders gives, whatever changed since they
// were written, to a new catalogue as to one kept between loads; a damaged file is never used
// and a sound one takes its place.
TEST_F(Index, FolderRecordsGiveWhatAPlainReadGives) {
  sample("2026-01-05-budget");
  quiet_meetings(2);
  const fs::path failed = failed_meeting();
  const MeetingCatalogue kept(meetings(), index());
  int lock = -1;
  const auto compare = [&](const char* what) {
    SCOPED_TRACE(what);
    const auto plain = load_meetings(meetings());
    ASSERT_TRUE(plain);
    const std::string expected = shown(*plain);
    // The first load after the change notices it and writes the records again; the next reads them.
    for (int pass = 0; pass < 2; ++pass) {
      past_the_writes(dir_.path());
      const auto fresh = load_meetings(meetings(), index());
      ASSERT_TRUE(fresh);
      EXPECT_EQ(shown(*fresh), expected) << "pass " << pass;
      const auto again = kept.load_meetings();
      ASSERT_TRUE(again);
      EXPECT_EQ(shown(*again), expected) << "pass " << pass;
      const auto file = index()->read_folder_file();
      ASSERT_TRUE(file);
      std::vector<std::string> recorded;
      for (const FolderRecord& r : file->records) recorded.push_back(r.name);
      std::vector<std::string> finished;
      for (const LoadedMeeting& m : fresh->meetings) {
        if (!m.in_progress) finished.push_back(m.manifest.id);
      }
      std::ranges::sort(finished);
      EXPECT_EQ(recorded, finished);
    }
  };
  compare("as written");

  // What the load shows is the record's: a manifest planted in it under the folder's own stamps
  // shows, so no file of the folder was read; a record of other times or stamps, or one whose
  // files may have changed in the tick it was made, is not used.
  {
    const auto file = index()->read_folder_file();
    ASSERT_TRUE(file);
    struct Plant {
      const char* what;
      std::function<void(FolderFile&, FolderRecord&)> change;
      bool shows;
    };
    const Plant plants[] = {
        {"as the folder is", [](FolderFile&, FolderRecord&) {}, true},
        {"other folder times", [](FolderFile&, FolderRecord& r) { r.times.changed.second ^= 1; }, false},
        {"another transcript length", [](FolderFile&, FolderRecord& r) { r.stamps[kFinalFile]->length += 1; }, false},
        {"made in the tick of the files", [](FolderFile& f, FolderRecord& r) { f.looked_at = r.stamps[kManifestFile]->modified.value(); }, false},
        // The folder as it was, and one file changed in place in the tick the record was made.
        {"made in the tick a file changed in place",
         [&](FolderFile& f, FolderRecord& r) {
           past_the_writes(dir_.path());
           f.looked_at = file_clock_now();
           const timespec times[2] = {{0, UTIME_OMIT}, {f.looked_at.first, f.looked_at.second}};
           ASSERT_EQ(::utimensat(AT_FDCWD, (meetings() / r.name / "manifest.json").c_str(), times, 0), 0);
           r.stamps[kManifestFile]->modified = f.looked_at;
         },
         false},
    };
    for (const Plant& p : plants) {
      SCOPED_TRACE(p.what);
      FolderFile planted = *file;
      const auto budget = std::ranges::find(planted.records, "2026-01-05-budget", &FolderRecord::name);
      ASSERT_NE(budget, planted.records.end());
      const std::string title = R"("title":"Budget review")";
      budget->manifest.replace(budget->manifest.find(title), title.size(), R"("title":"Planted")");
      p.change(planted, *budget);
      support::write_file(index()->folder_file_path(), index()->encode_folder_file(planted));
      const auto loaded = load_meetings(meetings(), index());
      ASSERT_TRUE(loaded);
      EXPECT_EQ(std::ranges::count(loaded->meetings, std::string("Planted"), [](const LoadedMeeting& m) { return m.manifest.title; }),
                p.shows ? 1 : 0);
    }
    fs::remove(index()->folder_file_path());
  }
  compare("without the file");

  // A title changed to one of the same length, in place.
  std::string manifest = support::read_file(failed / "manifest.json");
  manifest.replace(manifest.find("Budget review"), 13, "Kestrel tower");
  support::write_file(failed / "manifest.json", manifest);
  compare("a title changed in place");
  support::write_file(meetings() / "2026-01-01-quiet" / "transcript.ndjson",
                      index_line("system", 0, "a kestrel over the road map"));
  compare("a transcript changed");
  support::write_file(meetings() / "2026-01-02-quiet" / "speakers.json",
                      R"({"speakers":[{"source":"system","speaker":"0"},{"source":"system","speaker":"1"}]})");
  compare("speakers named");
  fs::remove(failed / "transcript.rolling.error.txt");
  compare("a live transcription's failure gone");
  quiet_meetings(3);  // adds "2026-01-03-quiet"
  fs::remove_all(meetings() / "2026-01-01-quiet");
  compare("a meeting added and one deleted");
  support::write_file(failed / "active.lock", "");
  lock = ::open((failed / "active.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  compare("a meeting recording");
  ::close(lock);
  fs::remove(failed / "active.lock");
  compare("the recording over");
  support::write_file(failed / "manifest.json", "{ not a manifest");
  compare("a manifest that does not read");

  // A damaged entry of a meeting whose record is sound: its passages are built from its lines,
  // and the entry again beside them.
  support::write_file(index()->entry_path("2026-01-05-budget"), "damaged");
  compare("a damaged entry");
  EXPECT_TRUE(index()->read("2026-01-05-budget", fingerprint_of(meetings() / "2026-01-05-budget")));

  const std::string sound = support::read_file(index()->folder_file_path());
  std::string flipped = sound;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string version = sound;
  version[8] ^= 0x01;
  const auto elsewhere = SearchIndex::in_data(dir_.path() / "data", dir_.path() / "elsewhere");
  const auto file = index()->read_folder_file();
  ASSERT_TRUE(file);
  struct Damage {
    const char* what;
    std::string bytes;
  };
  const Damage damages[] = {
      {"a byte changed", flipped},
      {"cut short", sound.substr(0, sound.size() - 5)},
      {"empty", ""},
      {"another version", version},
      {"another meetings folder's", elsewhere->encode_folder_file(*file)},
      {"an entry's bytes", index()->encode("2026-01-02-quiet", fingerprint_of(meetings() / "2026-01-02-quiet"),
                                           load_meetings(meetings())->meetings.front())},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    EXPECT_FALSE(index()->decode_folder_file(d.bytes));
    support::write_file(index()->folder_file_path(), d.bytes);
    compare(d.what);
  }
}

}  // namespace
}  // namespace tavrin::meeting::query
