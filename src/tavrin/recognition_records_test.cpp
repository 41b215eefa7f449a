#include "tavrin/recognition_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::tavrin::recognition {
namespace {

// The reader's message for `body`, or "read" when it was read.
template <auto reader>
std::string refusal(std::string_view body) {
  auto got = reader(body);
  return got ? "read" : got.error().message();
}

TEST(RecognitionRecords, ResponseReadsWordsAndDefaults) {
  auto response = read_response(R"({"text":"Hi.","words":[
      {"text":"Hi.","start":1,"end":1.5,"speaker_id":null,"extra":[1]},
      {"text":" ","type":"spacing"}]}
)");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->text, "Hi.");
  ASSERT_EQ(response->words.size(), 2u);
  EXPECT_EQ(response->words[0].type, "");
  EXPECT_EQ(response->words[0].start, 1.0);
  EXPECT_EQ(response->words[0].end, 1.5);
  EXPECT_FALSE(response->words[0].speaker_id);
  EXPECT_EQ(response->words[1].type, "spacing");
  EXPECT_FALSE(response->words[1].start);

  auto empty = read_response("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->words.empty());
}

TEST(RecognitionRecords, ReadersRefuseWhatTheRulesRefuse) {
  struct Case {
    const char* name;
    std::string (*read)(std::string_view);
    const char* body;
    const char* error;  // the start of the reader's message
  };
  auto response = refusal<read_response>;
  auto status = refusal<read_status>;
  auto created = refusal<read_created>;
  auto part = refusal<read_part>;
  const Case cases[] = {
      {"trailing", response, "{} x", "trailing characters"},
      {"null text", response, R"({"text":null})", "invalid type: null, expected a string"},
      {"null words", response, R"({"words":null})", "invalid type: null"},
      {"word without text", response, R"({"words":[{"start":0}]})", "missing field `text`"},
      {"negative part count", status, R"({"state":"running","part_count":-1})", "invalid value"},
      {"fractional part count", status, R"({"state":"running","part_count":2.5})", "invalid type"},
      {"status without state", status, "{}", "missing field `state`"},
      {"created without job", created, R"({"id":"x"})", "missing field `job_id`"},
      {"etag twice", part, R"({"etag":"a","etag":"b"})", "duplicate field `etag`"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.read(c.body).starts_with(c.error)) << c.name << ": " << c.read(c.body);
  }
}

TEST(RecognitionRecords, StatusKeepsTheJobResult) {
  auto absent = read_status(R"({"state":"running","part_count":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->part_count);
  EXPECT_FALSE(absent->result);

  auto done = read_status(R"({"state":"succeeded","part_count":2,"result":{
      "segments":[],"speaker_embeddings":{"dimension":3,"speakers":{}}},
      "error":{"code":"unsupported_format"}})");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->part_count, 2u);
  ASSERT_TRUE(done->result);
  EXPECT_EQ(done->result->speaker_embeddings["dimension"], 3);
  EXPECT_EQ(done->error->code, "unsupported_format");

  auto multipart = read_multipart(R"({"upload_id":"u","part_size":8388608})");
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->part_size, 8388608u);
}

TEST(RecognitionRecords, JobResultBecomesAResponse) {
  auto status = read_status(R"({"state":"succeeded","result":{"text":"Hello, world",
      "segments":[
        {"speaker_id":"s1","words":[{"word":"hello","word_with_punctuation":"Hello,","start":0,"end":0.4},
                                    {"start":0.5,"end":0.6}]},
        {"speaker_id":"","speaker":"Ann","words":[{"word":"world","start":0.7,"end":1.0}]},
        {"speaker":"Bob","words":[{"word":"again"}]}]}})");
  ASSERT_TRUE(status) << status.error().text();
  ASSERT_TRUE(status->result);
  EXPECT_TRUE(status->result->speaker_embeddings.is_null());
  Response response = response_of(*status->result);
  EXPECT_EQ(response.text, "Hello, world");
  ASSERT_EQ(response.words.size(), 3u);
  EXPECT_EQ(response.words[0].text, "Hello,");
  EXPECT_EQ(response.words[0].type, "word");
  EXPECT_EQ(response.words[0].speaker_id, "s1");
  EXPECT_EQ(response.words[1].text, "world");
  EXPECT_FALSE(response.words[1].speaker_id);  // an empty id is no speaker, not the name
  EXPECT_EQ(response.words[2].speaker_id, "Bob");
  EXPECT_FALSE(response.words[2].start);

  EXPECT_EQ(response_of(RayResult{}).text, "");
}

}  // namespace
}  // namespace tavrin::tavrin::recognition
