#include "tavrin/recognition/recognition_records.hpp"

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

TEST(RecognitionRecords, SpeechAnswerSkipsUnknownMembersOfAnyDepth) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string body;
    std::optional<std::string> text;  // none: refused
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"text":"hi"})", "hi"},
      {"{}", ""},
      {"[]", ""},
      {" \t\r\n{ } \n", ""},
      {R"({"text":"a","words":[],"language_code":"en","other":{"x":[1,null]}})", "a"},
      {R"({"deep":)" + deep + R"(,"text":"kept"})", "kept"},
      {R"(["a"])", "a"},
      {R"({"text":"a","text":"b"})", std::nullopt, "duplicate field `text`"},
      {R"({"words":[],"other":1,"words":[]})", std::nullopt, "duplicate field `words`"},
      {R"({"text":null})", std::nullopt, "invalid type: null"},
      {R"(["a",[],3])", std::nullopt, ""},  // a third element
      {R"("a")", std::nullopt, "invalid type: string"},
      {R"({"text":"a"} x)", std::nullopt, "trailing characters"},
      {R"({"x":[1,}],"text":"a"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto read = read_response(c.body);
    if (c.text) {
      ASSERT_TRUE(read) << c.body << ": " << read.error().text();
      EXPECT_EQ(read->text, *c.text);
      EXPECT_TRUE(read->words.empty());
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_TRUE(read.error().text().starts_with(c.error)) << c.body << ": " << read.error().text();
    }
  }
  const auto bare = read_response(R"("a")");
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().text().find("struct Response"), std::string::npos) << bare.error().text();
  // A million levels are refused without exhausting the stack.
  const std::string huge = R"({"deep":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  EXPECT_FALSE(read_response(huge));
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
