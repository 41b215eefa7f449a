#include "history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kDay = 86'400'000;

std::string entry_json(std::uint64_t id, std::uint64_t timestamp, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"timestamp_ms":)" + std::to_string(timestamp) +
         R"(,"kind":"dictation","raw_text":"raw )" + std::to_string(id) + R"(","final_text":"text )" +
         std::to_string(id) + "\"" + extra + "}";
}

std::string document(std::uint64_t next_id, const std::vector<std::string>& entries) {
  std::string out = R"({"version":1,"next_id":)" + std::to_string(next_id) + R"(,"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

NewHistoryEntry dictation(std::string text) {
  NewHistoryEntry entry;
  entry.raw_text = text;
  entry.final_text = std::move(text);
  return entry;
}

std::vector<std::uint64_t> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class HistoryStore : public ::testing::Test {
 protected:
  fs::path doc() const { return dir_ / "history.json"; }
  fs::path audio() const { return dir_ / "history-audio"; }
  std::shared_ptr<History> open(HistoryRetention retention = HistoryRetention::forever,
                                std::chrono::milliseconds period = kRetentionPeriod) {
    return History::open_at(doc(), retention, period);
  }
  void write(const std::string& text) { support::write_file(doc(), text); }
  std::string file() const { return support::read_file(doc()); }
  // The kept copies of damaged documents, by name.
  std::map<std::string, std::string> corrupt_copies() const {
    std::map<std::string, std::string> out;
    for (const auto& item : fs::directory_iterator(dir_.path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("history.json.corrupt")) out[name] = support::read_file(item.path());
    }
    return out;
  }

  support::TempDir dir_;
};

TEST_F(HistoryStore, MalformedDocumentIsSetAsideAndTheStoreStartsEmpty) {
  const std::string bad = document(2, {R"({"id":1,"timestamp_ms":1,"kind":"shout","raw_text":"a","final_text":"b"})"});
  write(bad);
  base::log::Capture capture;
  auto history = open();
  EXPECT_EQ(capture.find("history file is malformed").size(), 1U);
  const fs::path copy = corrupt_path_of(doc(), bad);
  EXPECT_EQ(corrupt_copies(), (std::map<std::string, std::string>{{copy.filename().string(), bad}}));
  EXPECT_EQ(mode_of(copy), 0600U);
  EXPECT_FALSE(fs::exists(doc()));
  EXPECT_EQ(history->len(), 0U);

  auto id = history->record(dictation("hello"));
  ASSERT_TRUE(id) << id.error().alternate();
  EXPECT_EQ(*id, 1U);
  const std::string text = file();
  EXPECT_TRUE(text.starts_with(R"({"version":1,"next_id":2,"entries":[{"id":1,"timestamp_ms":)")) << text;
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
  EXPECT_EQ(mode_of(doc()), 0600U);
}

TEST_F(HistoryStore, OtherVersionIsSetAside) {
  write(R"({"version":2,"next_id":1,"entries":[]})");
  base::log::Capture capture;
  auto history = open();
  ASSERT_EQ(capture.find("unsupported history version").size(), 1U);
  EXPECT_EQ(capture.find("unsupported history version")[0].field("version"), "2");
  EXPECT_EQ(corrupt_copies().size(), 1U);
}

TEST_F(HistoryStore, EachDamagedDocumentKeepsACopyOfItsOwn) {
  const std::string first = "{ broken";
  const std::string second = R"({"version":2,"next_id":1,"entries":[]})";
  write(first);
  open();
  write(second);
  open();
  // The same damage again adds nothing.
  write(first);
  auto history = open();
  const auto copies = corrupt_copies();
  ASSERT_EQ(copies.size(), 2U);
  EXPECT_EQ(copies.at(corrupt_path_of(doc(), first).filename().string()), first);
  EXPECT_EQ(copies.at(corrupt_path_of(doc(), second).filename().string()), second);
  EXPECT_EQ(corrupt_path_of(doc(), first).filename().string().size(), std::string("history.json.corrupt-").size() + 64);
  EXPECT_FALSE(fs::exists(doc()));
}

TEST_F(HistoryStore, ADamagedDocumentStaysWhenItsCopyCannotBeKept) {
  const std::string bad = "{ broken";
  // A folder of the copy's name stands for a copy that cannot be written.
  fs::create_directory(corrupt_path_of(doc(), bad));
  write(bad);
  base::log::Capture capture;
  auto history = open();
  EXPECT_EQ(capture.find("could not preserve the malformed history file").size(), 1U);
  EXPECT_EQ(file(), bad);
  EXPECT_EQ(history->len(), 0U);
}

TEST_F(HistoryStore, NextIdAtOpening) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t expected;
  };
  const std::uint64_t now = base::unix_time_ms();
  const Case cases[] = {
      {"past the highest id", document(5, {entry_json(9, now), entry_json(2, now)}), 10},
      {"zero and no entries", document(0, {}), 1},
      {"stored next id higher", document(40, {entry_json(3, now)}), 40},
      {"highest id saturates", document(0, {entry_json(std::numeric_limits<std::uint64_t>::max(), now)}),
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    write(c.text);
    auto history = open();
    auto id = history->record(dictation("x"));
    ASSERT_TRUE(id && *id) << c.name;
    EXPECT_EQ(**id, c.expected) << c.name;
    fs::remove_all(audio());
  }
}

TEST_F(HistoryStore, EntriesAreSortedByIdAtOpening) {
  const std::uint64_t now = base::unix_time_ms();
  write(document(10, {entry_json(7, now), entry_json(3, now), entry_json(5, now)}));
  auto history = open();
  EXPECT_EQ(ids(history->search("").entries), (std::vector<std::uint64_t>{7, 5, 3}));
}

TEST_F(HistoryStore, RetentionTrimsAtOpeningAndRewritesTheFile) {
  const std::uint64_t now = base::unix_time_ms();
  const std::string text = document(3, {entry_json(1, now - 8 * kDay), entry_json(2, now)});
  write(text);
  {
    auto history = open(HistoryRetention::forever);
    EXPECT_EQ(history->len(), 2U);
    EXPECT_EQ(file(), text);  // nothing to trim: nothing written
  }
  auto history = open(HistoryRetention::week);
  EXPECT_EQ(ids(history->search("").entries), (std::vector<std::uint64_t>{2}));
  auto stored = read_document(file());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->entries.size(), 1U);
  EXPECT_EQ(stored->entries[0].id, 2U);
}

TEST_F(HistoryStore, CountLimitKeepsTheNewestTenThousand) {
  const std::uint64_t now = base::unix_time_ms();
  std::vector<std::string> entries;
  for (std::uint64_t id = 1; id <= 10'001; ++id) entries.push_back(entry_json(id, now));
  write(document(10'002, entries));
  auto history = open();
  EXPECT_EQ(history->len(), 10'000U);
  auto stored = read_document(file());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entries.size(), 10'000U);
  EXPECT_EQ(stored->entries.front().id, 2U);
}

TEST_F(HistoryStore, TextBudgetDropsOldestButNeverTheNewest) {
  const std::uint64_t now = base::unix_time_ms();
  // Four entries of 4,194,304 bytes each (raw and final texts) plus one byte: 16,777,217.
  const std::string half(2'097'152, 'a');
  std::vector<std::string> entries;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    entries.push_back(R"({"id":)" + std::to_string(id) + R"(,"timestamp_ms":)" + std::to_string(now) +
                      R"(,"kind":"raw","raw_text":")" + half + R"(","final_text":")" + half + (id == 4 ? "b" : "") +
                      R"("})");
  }
  write(document(5, entries));
  EXPECT_EQ(open()->len(), 3U);

  const std::string huge(10'000'000, 'z');
  write(document(3, {entry_json(1, now), R"({"id":2,"timestamp_ms":)" + std::to_string(now) +
                                             R"(,"kind":"raw","raw_text":")" + huge + R"(","final_text":")" + huge +
                                             R"("})"}));
  auto history = open();
  EXPECT_EQ(ids(history->search("").entries), (std::vector<std::uint64_t>{2}));
}

TEST_F(HistoryStore, RecordingBudgetGivesUpOldestRecordingsAndTheSaveDeletesThem) {
  const std::uint64_t now = base::unix_time_ms();
  fs::create_directories(audio());
  for (const char* name : {"1.wav", "2.wav", "3.wav"}) support::write_file(audio() / name, "x");
  write(document(4, {entry_json(1, now, R"(,"recording_bytes":200000000)"),
                     entry_json(2, now, R"(,"recording_bytes":200000000)"),
                     entry_json(3, now, R"(,"recording_bytes":200000000)")}));
  auto history = open();
  EXPECT_EQ(history->len(), 3U);
  EXPECT_EQ(history->recording_path(1), std::nullopt);
  EXPECT_EQ(history->recording_path(2), audio() / "2.wav");
  EXPECT_FALSE(fs::exists(audio() / "1.wav"));
  EXPECT_TRUE(fs::exists(audio() / "2.wav"));
  EXPECT_TRUE(fs::exists(audio() / "3.wav"));
}

TEST_F(HistoryStore, RecordKeepsRecordingAndCutsTexts) {
  auto history = open();
  NewHistoryEntry entry = dictation(std::string(16'385, 'r'));
  entry.application = std::string(300, 'a');
  entry.processing = DictationProcessing{std::string(300, 'p'), 7, std::string(2'000, 'f')};
  entry.model = "cloud";
  entry.audio_ms = 1'500;
  entry.samples = std::vector<float>(16'000, 0.25F);
  auto id = history->record(std::move(entry));
  ASSERT_TRUE(id && *id);
  const auto stored = history->search("").entries.at(0);
  EXPECT_EQ(stored.raw_text.size(), 16'384U);
  EXPECT_EQ(stored.application->size(), 256U);
  EXPECT_EQ(stored.processing->profile.size(), 256U);
  EXPECT_EQ(stored.processing->fallback->size(), 1'024U);
  EXPECT_EQ(stored.processing->latency_ms, 7U);
  EXPECT_EQ(stored.audio_ms, 1'500U);
  EXPECT_EQ(stored.recording_bytes, 44U + 32'000U);
  EXPECT_EQ(fs::file_size(audio() / "1.wav"), 32'044U);
  EXPECT_EQ(history->recording_path(1), audio() / "1.wav");
  EXPECT_EQ(mode_of(audio()), 0700U);
  EXPECT_LE(base::unix_time_ms() - stored.timestamp_ms, 60'000U);
}

TEST_F(HistoryStore, ABrowserPageIsKeptInTheFile) {
  NewHistoryEntry entry = dictation("a comment");
  entry.application = "firefox";
  entry.url = "https://docs.example/plan";
  entry.window_title = "Plan - " + std::string(3'000, 't');
  ASSERT_TRUE(open()->record(std::move(entry)));
  EXPECT_NE(file().find(R"("application":"firefox","url":"https://docs.example/plan","window_title":"Plan - )"),
            std::string::npos)
      << file();
  // Read back from the file, with the title cut to its limit.
  const auto stored = open()->search("").entries.at(0);
  EXPECT_EQ(stored.url, "https://docs.example/plan");
  EXPECT_EQ(stored.window_title->size(), 2'048U);
}

TEST_F(HistoryStore, RecordingThatCannotBeKeptStillRecordsTheEntry) {
  support::write_file(audio(), "a file where the recordings folder should be");
  auto history = open();
  base::log::Capture capture;
  NewHistoryEntry entry = dictation("kept anyway");
  entry.samples = std::vector<float>(10, 0.1F);
  auto id = history->record(std::move(entry));
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(capture.find("could not keep the dictation's recording").size(), 1U);
  EXPECT_EQ(history->search("").entries.at(0).recording_bytes, 0U);
}

TEST_F(HistoryStore, RetentionOffRecordsNothing) {
  auto history = open(HistoryRetention::off);
  NewHistoryEntry entry = dictation("gone");
  entry.samples = std::vector<float>(10, 0.1F);
  auto id = history->record(std::move(entry));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, std::nullopt);
  EXPECT_FALSE(fs::exists(doc()));
  EXPECT_FALSE(fs::exists(audio()));
}

TEST_F(HistoryStore, SaturatedNextIdIsGivenTwice) {
  const auto last = std::numeric_limits<std::uint64_t>::max();
  write(document(last, {}));
  auto history = open();
  EXPECT_EQ(**history->record(dictation("a")), last);
  EXPECT_EQ(**history->record(dictation("b")), last);
}

TEST_F(HistoryStore, UnclaimedRecordingsAreSweptAtTheNextSave) {
  write(document(12, {}));
  fs::create_directories(audio());
  for (const char* name : {"5.wav", "12.wav.tmp", "notes.wav"}) support::write_file(audio() / name, "x");
  auto history = open();
  EXPECT_TRUE(fs::exists(audio() / "5.wav"));  // nothing saved at opening yet
  ASSERT_TRUE(history->record(dictation("twelve")));  // id 12; next id 13
  EXPECT_FALSE(fs::exists(audio() / "5.wav"));
  EXPECT_TRUE(fs::exists(audio() / "notes.wav"));
  // 12.wav.tmp was left while 12 was not yet given out; now id 12 has no recording.
  EXPECT_FALSE(fs::exists(audio() / "12.wav.tmp"));
}

TEST_F(HistoryStore, TemporaryRecordingOfTheNextIdIsKept) {
  write(document(12, {entry_json(3, base::unix_time_ms())}));
  fs::create_directories(audio());
  support::write_file(audio() / "12.wav.tmp", "x");
  support::write_file(audio() / "5.wav", "x");
  auto history = open();
  ASSERT_TRUE(history->delete_(3));
  EXPECT_FALSE(fs::exists(audio() / "5.wav"));
  EXPECT_TRUE(fs::exists(audio() / "12.wav.tmp"));
}

TEST_F(HistoryStore, DeleteClearAndRetentionChanges) {
  auto history = open();
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(history->record(dictation(text)));
  EXPECT_EQ(*history->delete_(2), true);
  EXPECT_EQ(*history->delete_(2), false);
  EXPECT_EQ(ids(history->search("").entries), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(history->final_text(3), "three");
  EXPECT_EQ(history->final_text(2), std::nullopt);

  const auto written = fs::last_write_time(doc());
  const auto revision = history->search("").revision;
  ASSERT_TRUE(history->set_retention(HistoryRetention::forever));  // unchanged: nothing written
  EXPECT_EQ(history->search("").revision, revision);
  ASSERT_TRUE(history->set_retention(HistoryRetention::day));  // nothing to trim
  EXPECT_GT(history->search("").revision, revision);
  EXPECT_EQ(fs::last_write_time(doc()), written);

  ASSERT_TRUE(history->clear());
  EXPECT_EQ(history->len(), 0U);
  EXPECT_EQ(**history->record(dictation("four")), 4U);  // ids are never reused
  ASSERT_TRUE(history->clear());
  fs::remove(doc());
  auto empty = open();
  ASSERT_TRUE(empty->clear());  // empty and clean: writes nothing
  EXPECT_FALSE(fs::exists(doc()));
}

TEST_F(HistoryStore, ReplaceAndRestoreVersionsThroughTheStore) {
  auto history = open();
  ASSERT_TRUE(history->record(dictation("before")));
  EXPECT_EQ(*history->replace_text(1, "after", std::string("m2"), std::nullopt), true);
  EXPECT_EQ(*history->replace_text(9, "x", std::nullopt, std::nullopt), false);
  EXPECT_EQ(*history->restore_version(1, 0), true);
  EXPECT_EQ(history->final_text(1), "before");
  EXPECT_EQ(*history->restore_version(1, 0), true);
  EXPECT_EQ(history->final_text(1), "after");
  const std::string stored = file();
  EXPECT_EQ(*history->restore_version(1, 5), false);
  EXPECT_EQ(*history->restore_version(7, 0), false);
  EXPECT_EQ(file(), stored);
  auto reopened = read_document(stored);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->entries.at(0).versions.at(0).final_text, "before");
  EXPECT_EQ(reopened->entries.at(0).model, "m2");
}

// A file where the history's folder should be: every save fails.
TEST_F(HistoryStore, FailedSavesLeaveMemoryAndFileUnchanged) {
  const fs::path blocked = dir_ / "data";
  support::write_file(blocked, "not a folder");
  auto history = History::open_at(blocked / "history.json", HistoryRetention::forever);
  // The entry is kept in memory although its save fails, and goes out with a later save.
  auto first = history->record(dictation("first"));
  EXPECT_FALSE(first);
  ASSERT_EQ(history->len(), 1U);

  EXPECT_FALSE(history->delete_(1));
  EXPECT_FALSE(history->replace_text(1, "changed", std::nullopt, std::nullopt));
  EXPECT_FALSE(history->restore_version(1, 0).value_or(true));  // no version: not even tried
  EXPECT_FALSE(history->clear());
  const auto entries = history->search("").entries;
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].final_text, "first");
  EXPECT_TRUE(entries[0].versions.empty());
  EXPECT_EQ(support::read_file(blocked), "not a folder");
}

TEST_F(HistoryStore, ChangesOfAnotherProcessArePickedUp) {
  auto history = open();
  for (const char* text : {"one", "two"}) ASSERT_TRUE(history->record(dictation(text)));
  const auto revision = history->search("").revision;

  // Another writer (a different size makes the change visible at once).
  write(document(50, {entry_json(8, base::unix_time_ms())}));
  const auto changed = history->search("");
  EXPECT_EQ(ids(changed.entries), (std::vector<std::uint64_t>{8}));
  EXPECT_GT(changed.revision, revision);
  EXPECT_EQ(**history->record(dictation("three")), 50U);

  fs::remove(doc());
  EXPECT_EQ(history->len(), 0U);
  EXPECT_EQ(**history->record(dictation("four")), 51U);

  base::log::Capture capture;
  write("{ broken");
  EXPECT_EQ(history->len(), 1U);  // what is in memory stays
  EXPECT_EQ(history->len(), 1U);
  EXPECT_EQ(capture.find("could not reread the changed history").size(), 1U);
  EXPECT_TRUE(corrupt_copies().empty());
}

TEST_F(HistoryStore, SearchAndRecent) {
  auto history = open();
  NewHistoryEntry printed = dictation("Printed Note");
  printed.kind = HistoryKind::printed;
  ASSERT_TRUE(history->record(std::move(printed)));
  NewHistoryEntry in_app = dictation("said hello");
  in_app.application = "Slack";
  in_app.raw_text = "Raw ÕUN";
  ASSERT_TRUE(history->record(std::move(in_app)));
  ASSERT_TRUE(history->record(dictation(" \t ")));

  EXPECT_EQ(ids(history->search("  SLACK ").entries), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids(history->search("õun").entries), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids(history->search("note").entries), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(ids(history->search("").entries), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_TRUE(history->search("absent").entries.empty());
  EXPECT_EQ(ids(history->recent(5)), (std::vector<std::uint64_t>{2}));

  ASSERT_TRUE(history->set_retention(HistoryRetention::off));
  EXPECT_TRUE(history->recent(5).empty());
  EXPECT_EQ(history->search("").entries.size(), 3U);  // a search still lists what is stored
}

TEST_F(HistoryStore, SearchStopsAtTwoHundred) {
  const std::uint64_t now = base::unix_time_ms();
  std::vector<std::string> entries;
  for (std::uint64_t id = 1; id <= 250; ++id) entries.push_back(entry_json(id, now));
  write(document(251, entries));
  const auto found = open()->search("").entries;
  ASSERT_EQ(found.size(), 200U);
  EXPECT_EQ(found.front().id, 250U);
  EXPECT_EQ(found.back().id, 51U);
}

TEST_F(HistoryStore, StatsFollowTheRetention) {
  const std::uint64_t now = base::unix_time_ms();
  write(document(3, {entry_json(1, now - 8 * kDay), entry_json(2, now)}));
  auto history = open();
  EXPECT_EQ(history->stats().dictations, 2U);
  EXPECT_EQ(history->stats().words, 4U);
  ASSERT_TRUE(history->set_retention(HistoryRetention::week));
  EXPECT_EQ(history->stats().dictations, 1U);
}

TEST_F(HistoryStore, WorkerRetriesTrimmedSavesAndWarnsOnce) {
  const std::uint64_t now = base::unix_time_ms();
  write(document(3, {entry_json(1, now - 2 * kDay), entry_json(2, now)}));
  auto clock = std::make_shared<base::ManualClock>();
  auto history = History::open_at(doc(), HistoryRetention::forever, 20ms, clock);
  // One retention round: the worker waits out its period, runs the round and waits again.
  auto round = [&] {
    ASSERT_TRUE(clock->wait_for_waiters(1));
    clock->advance(20ms);
  };
  // A folder in the document's place: it is seen as a changed document that cannot be read,
  // and every save fails to rename over it.
  fs::remove(doc());
  fs::create_directories(doc() / "inside");
  base::log::Capture capture;
  EXPECT_FALSE(history->set_retention(HistoryRetention::day));
  EXPECT_EQ(history->len(), 1U);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (capture.find("could not persist pruned history; will retry").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    round();
  }
  for (int further = 0; further < 10; ++further) round();  // further failing rounds
  ASSERT_TRUE(clock->wait_for_waiters(1));                  // the last of them has ended
  EXPECT_EQ(capture.find("could not persist pruned history; will retry").size(), 1U);

  fs::remove_all(doc());
  while (!fs::is_regular_file(doc()) && std::chrono::steady_clock::now() < deadline) round();
  ASSERT_TRUE(fs::is_regular_file(doc()));
}

TEST_F(HistoryStore, DroppingTheHandleEndsTheWorkerPromptly) {
  auto history = open(HistoryRetention::forever, 1h);
  const auto start = std::chrono::steady_clock::now();
  history.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HistoryQuery, MatchesTheTextFieldsCaseInsensitively) {
  HistoryEntry entry;
  entry.raw_text = entry.final_text = "same";
  entry.application = "Mail";
  entry.processing = DictationProcessing{"Email Tone", 1, std::nullopt};
  entry.model = "Parakeet";
  struct Case {
    const char* query;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{{"", true}, {"mail", true}, {"email tone", true},
                                                   {"parakeet", true}, {"sam", true}, {"nothing", false}}) {
    EXPECT_EQ(matches_query(entry, c.query), c.matches) << c.query;
  }
}

TEST_F(HistoryStore, CountAfterRetentionDropsOnlyExpiredEntries) {
  const std::uint64_t now = base::unix_time_ms();
  const std::string two = document(3, {entry_json(1, now - kDay - 3'600'000), entry_json(2, now - 60'000)});
  write(two);
  EXPECT_EQ(open(HistoryRetention::day, 1h)->count_after_retention(), 1u);
  write(two);
  EXPECT_EQ(open(HistoryRetention::forever, 1h)->count_after_retention(), 2u);
  write(document(1, {}));
  EXPECT_EQ(open(HistoryRetention::day, 1h)->count_after_retention(), 0u);
}

}  // namespace
}  // namespace tavrin::history
