#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrin/dictionary.hpp"

namespace tavrin::tavrin::dictionary {
namespace {

TEST(DictionaryRecords, ReadersAndTheSyncStateFile) {
  auto listed = read_listed(R"({"dictionaries":[{"id":"d1","name":"Tavrin Desktop","size":3}]})");
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->dictionaries.size(), 1u);
  EXPECT_EQ(listed->dictionaries[0].id, "d1");
  EXPECT_TRUE(read_listed(R"({"dictionaries":[]})")->dictionaries.empty());
  EXPECT_EQ(read_listed("{}").error().message(), "missing field `dictionaries`");
  EXPECT_EQ(read_created(R"({"dictionary":{"id":"d2"}})")->dictionary.id, "d2");
  EXPECT_EQ(read_created(R"({"dictionary":{}})").error().message(), "missing field `id`");

  EXPECT_EQ(read_synced(R"({"id":null,"hash":"h"})").value(), (Synced{std::nullopt, "h", 0}));
  EXPECT_EQ(read_synced(R"({"id":"x","synced_at_ms":5})").error().message(), "missing field `hash`");
  EXPECT_EQ(read_synced(R"({"hash":"h","hash":"h"})").error().message(), "duplicate field `hash`");
  EXPECT_EQ(write_synced(Synced{std::nullopt, "h", 7}),
            "{\n  \"id\": null,\n  \"hash\": \"h\",\n  \"synced_at_ms\": 7\n}");
  EXPECT_EQ(read_synced(write_synced(Synced{"d", "h", 7})).value(), (Synced{"d", "h", 7}));
}

TEST(DictionaryRecords, ErrorCodes) {
  const struct {
    const char* body;
    const char* code;
  } cases[] = {
      {R"({"detail":{"status":"dictionary_not_found","message":"gone"}})", "dictionary_not_found"},
      {R"({"detail":"text","error":"bad_request"})", "bad_request"},
      {R"({"detail":{"status":3},"error":"e"})", "e"},
      {R"({"error":{"code":"x"}})", "-"},
      {"not json", "-"},
      {"[1]", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.body), c.code) << c.body;
}

std::vector<std::string> spellings(std::size_t count, const std::string& prefix = "s") {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(DictionaryRecords, EntriesMergeAndKeepTheLimits) {
  const std::vector<VocabularyTerm> vocabulary{
      {"  Kuber   netes ", {"cue bernetes", "KUBER NETES", ""}},
      {"kuber netes", {"Cue Bernetes", "koober"}},
      {"   ", {"lost"}},
      {std::string(201, 'a'), {}},
      {std::string(200, 'b'), {std::string(201, 'c')}},
      {"many", spellings(21)},
  };
  const Entries got = build_entries(vocabulary);
  EXPECT_EQ(got.text,
            R"([{"surface":"Kuber netes","variants":["cue bernetes","koober"]},)"
            R"({"surface":")" + std::string(200, 'b') + R"(","variants":[]},)"
            R"({"surface":"many","variants":[)" + [] {
              std::string list;
              for (const std::string& s : spellings(20)) list += (list.empty() ? "\"" : ",\"") + s + "\"";
              return list;
            }() + "]}]");
  EXPECT_EQ(got.terms_left_out, 2u);       // the blank term and the 201-character one
  EXPECT_EQ(got.spellings_left_out, 3u);   // an empty one, a 201-character one, the 21st
  EXPECT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(base::json::to_text(got.entries, base::json::Style::compact), got.text);

  const Entries none = build_entries({});
  EXPECT_EQ(none.text, "[]");
  EXPECT_EQ(fingerprint(none.text).size(), 43u);
  EXPECT_EQ(fingerprint("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");  // SHA-256 of "abc"
}

TEST(DictionaryRecords, EntryCountAndSizeLimits) {
  std::vector<VocabularyTerm> many;
  for (int i = 0; i < 2001; ++i) many.push_back({"t" + std::to_string(i), {}});
  const Entries counted = build_entries(many);
  EXPECT_EQ(counted.entries.size(), 2000u);
  EXPECT_EQ(counted.terms_left_out, 1u);
  EXPECT_EQ(counted.entries.back()["surface"], "t1999");

  // Entries of 20 spellings of about 200 characters take about 4 kB each: some 126 of them
  // fill the array; the next big one no longer fits, while a small one after it still does.
  std::vector<VocabularyTerm> big;
  for (int i = 0; i < 130; ++i) {
    big.push_back({"term" + std::to_string(i), spellings(20, std::string(196, 'x'))});
  }
  big.push_back({"small", {}});
  const Entries sized = build_entries(big);
  EXPECT_LE(sized.text.size(), 512'000u);
  EXPECT_EQ(sized.entries.back()["surface"], "small");
  EXPECT_GE(sized.terms_left_out, 1u);
  EXPECT_EQ(sized.entries.size() + sized.terms_left_out, 131u);
  EXPECT_GT(sized.text.size() + 4200, 512'000u);  // the array is as full as the limit allows

  const std::vector<VocabularyTerm> one{{"a", {}}};
  const base::json::Value create = dictionary_body(build_entries(one), true);
  EXPECT_EQ(base::json::to_text(create, base::json::Style::compact),
            R"({"entries":[{"surface":"a","variants":[]}],"is_default":false,"name":"Tavrin Desktop"})");
  EXPECT_EQ(base::json::to_text(dictionary_body(build_entries({}), false), base::json::Style::compact),
            R"({"entries":[],"name":"Tavrin Desktop"})");
}

}  // namespace
}  // namespace tavrin::tavrin::dictionary
