#include <gtest/gtest.h>

#include <future>

#include "base/log.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "tavrin/dictionary.hpp"

namespace tavrin::tavrin::dictionary {
namespace {

using testing::CloudTest;
using testing::test_account;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kList = "/api/v1/recognition/dictionaries";

class DictionarySyncTest : public CloudTest {
 protected:
  void SetUp() override {
    sign_in_as(test_account());
    clear_sync_state();
  }
  void TearDown() override { clear_sync_state(); }

  client::Client client() { return client::Client::new_(10s, {1ms, 2ms, 2}).value(); }
  std::optional<Synced> kept() const {
    if (!std::filesystem::exists(data_file("tavrin-dictionary.json"))) return std::nullopt;
    return read_synced(support::read_file(data_file("tavrin-dictionary.json"))).value();
  }
  // Moves the last sync `ms` into the past.
  void age_state(std::uint64_t ms) {
    Synced synced = kept().value();
    synced.synced_at_ms -= ms;
    support::write_file(data_file("tavrin-dictionary.json"), write_synced(synced));
  }
  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const json& r : standin.requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  const std::vector<VocabularyTerm> vocabulary{{"Kubernetes", {"cue bernetes"}}};
};

TEST_F(DictionarySyncTest, AVocabularyIsCreatedOnceAndKeptForTenMinutes) {
  auto c = client();
  base::log::Capture log;
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"GET /api/v1/recognition/dictionaries",
                                                 "POST /api/v1/recognition/dictionaries"}));
  EXPECT_EQ(standin.requests("POST", kList).at(0)["body"],
            R"({"entries":[{"surface":"Kubernetes","variants":["cue bernetes"]}],"is_default":false,"name":"Tavrin Desktop"})");
  const auto state = kept();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->id, "dictionary-1");
  EXPECT_EQ(state->hash, fingerprint(R"([{"surface":"Kubernetes","variants":["cue bernetes"]}])"));
  const auto synced = log.find("synced the vocabulary with Tavrin");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].field("entries"), "1");
  EXPECT_EQ(synced[0].field("kept"), "true");

  standin.reset();
  age_state(9 * 60'000);
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");
  EXPECT_TRUE(traffic().empty());

  age_state(60'000);  // ten minutes now
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"PATCH /api/v1/recognition/dictionaries/dictionary-1"}));
  EXPECT_EQ(standin.requests().at(0)["body"],
            R"({"entries":[{"surface":"Kubernetes","variants":["cue bernetes"]}],"name":"Tavrin Desktop"})");
}

TEST_F(DictionarySyncTest, AfterTheAccountChangesTheListedDictionaryIsAdopted) {
  standin.script("GET", kList, {{{"status", 200}, {"json", {{"dictionaries", {
      {{"id", "other"}, {"name", "Notes"}},
      {{"id", "gone one"}, {"name", "Tavrin Desktop"}},
      {{"id", "d7"}, {"name", "Tavrin Desktop"}}}}}}}});
  standin.script("PATCH", "/api/v1/recognition/dictionaries/gone+one", {{{"status", 404}}});
  auto c = client();
  EXPECT_EQ(sync(c, vocabulary), "d7");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"GET /api/v1/recognition/dictionaries",
                                                 "PATCH /api/v1/recognition/dictionaries/gone+one",
                                                 "PATCH /api/v1/recognition/dictionaries/d7"}));
  EXPECT_EQ(kept()->id, "d7");

  // A saved id that the service no longer has: the list, then a new one.
  standin.reset();
  age_state(600'000);
  standin.script("PATCH", "/api/v1/recognition/dictionaries/d7", {{{"status", 404}}});
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");
  EXPECT_EQ(traffic().size(), 3u);
}

TEST_F(DictionarySyncTest, AnEmptiedVocabularyDeletesTheDictionary) {
  auto c = client();
  ASSERT_EQ(sync(c, vocabulary), "dictionary-1");
  standin.reset();
  EXPECT_EQ(sync(c, {}), "none");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"DELETE /api/v1/recognition/dictionaries/dictionary-1"}));
  ASSERT_TRUE(kept());
  EXPECT_FALSE(kept()->id);
  standin.reset();
  age_state(3'600'000);
  EXPECT_EQ(sync(c, {}), "none");
  EXPECT_TRUE(traffic().empty());
}

TEST_F(DictionarySyncTest, FailuresGiveNoneAndKeepTheState) {
  auto c = client();
  ASSERT_EQ(sync(c, vocabulary), "dictionary-1");
  const Synced before = kept().value();
  age_state(600'000);
  const Synced aged = kept().value();

  struct Case {
    const char* name;
    const char* method;
    const char* path;
    json reply;
    const char* error;
  };
  const Case cases[] = {
      {"server error", "PATCH", "/api/v1/recognition/dictionaries/dictionary-1",
       {{"status", 500}, {"json", {{"error", "boom"}}}}, "Tavrin answered HTTP 500 (boom)"},
      {"unreadable list", "GET", kList, {{"status", 200}, {"body", "[]"}}, "Tavrin's answer was not understood"},
  };
  for (const Case& c2 : cases) {
    standin.reset();
    // The saved dictionary is gone, so that the list is asked for.
    if (std::string(c2.method) != "PATCH") {
      standin.script("PATCH", "/api/v1/recognition/dictionaries/dictionary-1", {{{"status", 404}}});
    }
    standin.script(c2.method, c2.path, {c2.reply, c2.reply});
    base::log::Capture log;
    EXPECT_EQ(sync(c, vocabulary), "none") << c2.name;
    const auto warned = log.find("could not sync the vocabulary with Tavrin; transcribing without it");
    ASSERT_EQ(warned.size(), 1u) << c2.name;
    EXPECT_TRUE(warned[0].field("error")->starts_with(c2.error)) << c2.name << ": " << *warned[0].field("error");
    EXPECT_EQ(kept(), aged) << c2.name;
  }
  EXPECT_NE(before, aged);
  standin.reset();
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");  // the next sync tries again
}

TEST_F(DictionarySyncTest, ABrokenStateFileIsSyncedAgain) {
  support::write_file(data_file("tavrin-dictionary.json"), R"({"id": "x"})");
  base::log::Capture log;
  auto c = client();
  EXPECT_EQ(sync(c, vocabulary), "dictionary-1");
  const auto warned = log.find("the vocabulary's sync state is unreadable; syncing again");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error")->find("missing field `hash`"), std::string::npos);
  EXPECT_EQ(kept()->id, "dictionary-1");
}

TEST_F(DictionarySyncTest, LimitsAreWarnedAbout) {
  base::log::Capture log;
  auto c = client();
  const std::vector<VocabularyTerm> odd{{"   ", {}}, {"ok", {std::string(201, 'x')}}};
  EXPECT_EQ(sync(c, odd), "dictionary-1");
  const auto warned = log.find("left out of the vocabulary's dictionary what Tavrin's limits don't take");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("terms"), "1");
  EXPECT_EQ(warned[0].field("spellings"), "1");
}

TEST_F(DictionarySyncTest, ASyncClearedMeanwhileDoesNotStoreItsResult) {
  standin.script("GET", kList, {{{"delay_ms", 500}}});
  auto c = client();
  auto running = std::async(std::launch::async, [&] { return sync(c, vocabulary); });
  for (int i = 0; i < 500 && standin.requests("GET", kList).empty(); ++i) std::this_thread::sleep_for(10ms);
  clear_sync_state();  // the account changed
  EXPECT_EQ(running.get(), "dictionary-1");
  EXPECT_FALSE(kept());
}

TEST_F(DictionarySyncTest, RefusalsOfTheDictionary) {
  auto c = client();
  struct Case {
    const char* name;
    std::string id;
    bool with_vocabulary;
    bool retried;
    std::uint16_t status;
    json body;
    bool again;
    const char* id_after;
  };
  const json not_found = {{"detail", {{"status", "dictionary_not_found"}}}};
  const Case cases[] = {
      {"no dictionary", "none", true, false, 404, not_found, false, "none"},
      {"a server error", "d", true, false, 500, not_found, false, "d"},
      {"unauthorised", "d", true, false, 401, {}, false, "d"},
      {"credits", "d", true, false, 402, {}, false, "d"},
      {"too large", "d", true, false, 413, {}, false, "d"},
      {"unsupported", "d", true, false, 415, {}, false, "d"},
      {"throttled", "d", true, false, 429, {}, false, "d"},
      {"gone: synced again", "d", true, false, 404, not_found, true, "dictionary-1"},
      {"gone again: without", "d", true, true, 404, not_found, true, "none"},
      {"gone without vocabulary", "d", false, false, 404, not_found, true, "none"},
      {"another code", "d", true, false, 404, {{"error", "nope"}}, true, "none"},
      {"a bad request", "d", true, false, 400, {}, true, "none"},
  };
  for (const Case& r : cases) {
    standin.reset();
    clear_sync_state();
    support::write_file(data_file("tavrin-dictionary.json"), write_synced({"d", "h", 1}));
    DictionaryChoice choice{r.id, r.with_vocabulary ? &vocabulary : nullptr, r.retried};
    base::log::Capture log;
    EXPECT_EQ(retry_after_refusal(choice, c, r.status, r.body.dump()), r.again) << r.name;
    EXPECT_EQ(choice.dictionary_id, r.id_after) << r.name;
    EXPECT_EQ(choice.retried, r.again || r.retried) << r.name;
    if (r.again && std::string(r.id_after) == "none") {
      const auto warned = log.find("Tavrin refused the request with the vocabulary's dictionary; transcribing without it");
      ASSERT_EQ(warned.size(), 1u) << r.name;
      EXPECT_EQ(warned[0].field("status"), std::to_string(r.status)) << r.name;
    }
    // A handled refusal forgets the state; the next sync uploads again.
    EXPECT_EQ(std::filesystem::exists(data_file("tavrin-dictionary.json")),
              !r.again || std::string(r.id_after) != "none")
        << r.name;
  }
}

}  // namespace
}  // namespace tavrin::tavrin::dictionary
