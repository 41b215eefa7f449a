#include "history/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "history/versions.hpp"

namespace tavrin::history {
namespace {

constexpr const char* kBare =
    R"({"id":3,"timestamp_ms":1000,"kind":"send","raw_text":"a","final_text":"b"})";

std::string document_with(const std::string& entry) {
  return R"({"version":1,"next_id":4,"entries":[)" + entry + "]}";
}

TEST(HistoryDocument, BareEntryIsWrittenWithEightKeysInOrder) {
  auto loaded = read_document(document_with(kBare));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(write_document(4, loaded->entries),
            R"({"version":1,"next_id":4,"entries":[{"id":3,"timestamp_ms":1000,"kind":"send","raw_text":"a",)"
            R"("final_text":"b","audio_ms":0,"inference_ms":0,"total_ms":0}]})");
  EXPECT_EQ(write_document(1, {}), R"({"version":1,"next_id":1,"entries":[]})");
}

TEST(HistoryDocument, FullEntryRoundTripsWithEscapesAndUnicodeAsIs) {
  HistoryEntry entry{.id = 7,
                     .timestamp_ms = 5,
                     .kind = HistoryKind::voice_action,
                     .raw_text = "tab\there \"q\" \x01",
                     .final_text = "Tere, õhtu",
                     .application = "Mail",
                     .processing = DictationProcessing{"default", 12, "raw"},
                     .audio_ms = 1,
                     .inference_ms = 2,
                     .total_ms = 3,
                     .recording_bytes = 44,
                     .model = "m",
                     .language = "et",
                     .text_ms = 9,
                     .versions = {HistoryVersion{"r", "f", std::nullopt, std::nullopt, "en", 5}}};
  const std::string text = write_document(8, {entry});
  EXPECT_NE(text.find(R"("raw_text":"tab\there \"q\" \u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find("Tere, õhtu"), std::string::npos);
  EXPECT_NE(text.find(R"("processing":{"profile":"default","latency_ms":12,"fallback":"raw"})"), std::string::npos);
  EXPECT_NE(text.find(R"("versions":[{"raw_text":"r","final_text":"f","language":"en","timestamp_ms":5}])"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto back = read_document(text);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->entries.size(), 1U);
  EXPECT_EQ(back->entries[0], entry);
}

TEST(HistoryDocument, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::string bare = kBare;
  const auto with_key = [&](const std::string& key_value) {
    return document_with(bare.substr(0, bare.size() - 1) + "," + key_value + "}");
  };
  const Case cases[] = {
      {"bare entry", document_with(bare), true},
      {"unknown key skipped", with_key(R"("from_later":{"x":[1]})"), true},
      {"null application is absent", with_key(R"("application":null)"), true},
      {"null processing and text_ms are absent", with_key(R"("processing":null,"text_ms":null)"), true},
      {"recording_bytes 0", with_key(R"("recording_bytes":0)"), true},
      {"trailing whitespace", document_with(bare) + " \n\t\r", true},
      {"unknown kind", document_with(R"({"id":3,"timestamp_ms":1,"kind":"shout","raw_text":"a","final_text":"b"})"),
       false},
      {"null audio_ms", with_key(R"("audio_ms":null)"), false},
      {"duplicate key", with_key(R"("id":4)"), false},
      {"missing final_text", document_with(R"({"id":3,"timestamp_ms":1,"kind":"raw","raw_text":"a"})"), false},
      {"negative number", with_key(R"("total_ms":-1)"), false},
      {"fractional number", with_key(R"("total_ms":1.5)"), false},
      {"number beyond 64 bits", with_key(R"("total_ms":18446744073709551616)"), false},
      {"wrong type", with_key(R"("application":5)"), false},
      {"second value after the document", document_with(bare) + "{}", false},
      {"stray character after the document", document_with(bare) + "x", false},
      {"missing version", R"({"next_id":1,"entries":[]})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_document(c.text).has_value(), c.reads) << c.name;
  }
}

TEST(HistoryDocument, UnknownKeysAndZeroRecordingDisappearOnWrite) {
  auto loaded = read_document(document_with(R"({"id":3,"timestamp_ms":1000,"kind":"send","raw_text":"a",)"
                                            R"("final_text":"b","recording_bytes":0,"extra":1})"));
  ASSERT_TRUE(loaded);
  const std::string text = write_document(4, loaded->entries);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("recording_bytes"), std::string::npos);
}

TEST(HistoryDocument, LongHandWrittenTextIsReadWhole) {
  const std::string long_text(20'000, 'x');
  auto loaded = read_document(document_with(R"({"id":1,"timestamp_ms":1,"kind":"raw","raw_text":")" + long_text +
                                            R"(","final_text":""})"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries[0].raw_text.size(), 20'000U);
}

TEST(HistoryDocument, TruncatedCutsAtCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::size_t expected;
  };
  const Case cases[] = {
      {"exactly the limit stays", std::string(16'384, 'a'), 16'384, 16'384},
      {"two-byte character across the limit", std::string(16'383, 'a') + "õ", 16'384, 16'383},
      {"ascii over the limit", std::string(2'000, 'a'), 1'024, 1'024},
      {"four-byte character across the limit", "ab\xF0\x9F\x98\x80", 4, 2},
      {"empty", "", 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(truncated(c.text, c.limit).size(), c.expected) << c.name;
}

TEST(HistoryDocument, RetentionCutOff) {
  EXPECT_EQ(retention_cut_off(HistoryRetention::week, 1'000'000'000), 395'200'000U);
  EXPECT_EQ(retention_cut_off(HistoryRetention::month, 1'000), 0U);
  EXPECT_EQ(retention_cut_off(HistoryRetention::off, 1'000), std::nullopt);
  EXPECT_EQ(retention_cut_off(HistoryRetention::forever, 1'000), std::nullopt);
  EXPECT_EQ(label(HistoryKind::voice_action), "Voice Action");
}

// --- Text versions ----------------------------------------------------------------------------

HistoryEntry entry_with_text(std::string text) {
  HistoryEntry entry;
  entry.id = 1;
  entry.timestamp_ms = 100;
  entry.raw_text = text + " raw";
  entry.final_text = text;
  entry.processing = DictationProcessing{"default", 3, std::nullopt};
  entry.model = "old";
  return entry;
}

TEST(HistoryVersions, ReplaceKeepsTheOldTextAsNewestVersion) {
  HistoryEntry entry = entry_with_text("first");
  versions::replace_text(entry, "second", std::nullopt, "et", 500);
  EXPECT_EQ(entry.raw_text, "second");
  EXPECT_EQ(entry.final_text, "second");
  EXPECT_EQ(entry.processing, std::nullopt);
  EXPECT_EQ(entry.model, std::nullopt);  // not carried over
  EXPECT_EQ(entry.language, "et");
  EXPECT_EQ(entry.text_ms, 500U);
  ASSERT_EQ(entry.versions.size(), 1U);
  EXPECT_EQ(entry.versions[0].final_text, "first");
  EXPECT_EQ(entry.versions[0].model, "old");
  EXPECT_EQ(entry.versions[0].timestamp_ms, 100U);
}

TEST(HistoryVersions, AtMostFiveVersionsOldestDropped) {
  HistoryEntry entry = entry_with_text("t0");
  for (int i = 1; i <= 6; ++i) versions::replace_text(entry, "t" + std::to_string(i), std::nullopt, std::nullopt, 100 + i);
  ASSERT_EQ(entry.versions.size(), 5U);
  EXPECT_EQ(entry.versions.front().final_text, "t5");
  EXPECT_EQ(entry.versions.back().final_text, "t1");
  EXPECT_FALSE(versions::restore(entry, 5));
  EXPECT_EQ(entry.final_text, "t6");
}

TEST(HistoryVersions, RestoringVersionZeroTwiceGivesBackTheTextBeforeTheFirstRestore) {
  HistoryEntry entry = entry_with_text("first");
  versions::replace_text(entry, "second", std::nullopt, std::nullopt, 500);
  ASSERT_TRUE(versions::restore(entry, 0));
  EXPECT_EQ(entry.final_text, "first");
  EXPECT_EQ(entry.text_ms, std::nullopt);  // the first text's time is the entry's own
  EXPECT_EQ(entry.processing, (DictationProcessing{"default", 3, std::nullopt}));
  ASSERT_TRUE(versions::restore(entry, 0));
  EXPECT_EQ(entry.final_text, "second");
  EXPECT_EQ(entry.text_ms, 500U);
  EXPECT_EQ(entry.versions.size(), 1U);
}

TEST(HistoryVersions, NewTextIsCutAtACharacterBoundary) {
  HistoryEntry entry = entry_with_text("x");
  versions::replace_text(entry, std::string(16'383, 'a') + "õ", std::string(300, 'm'), std::nullopt, 1);
  EXPECT_EQ(entry.final_text.size(), 16'383U);
  EXPECT_EQ(entry.model->size(), 256U);
}

}  // namespace
}  // namespace tavrin::history
