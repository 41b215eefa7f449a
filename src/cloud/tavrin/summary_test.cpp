#include "tavrin/summary.hpp"

#include <gtest/gtest.h>

#include "tavrin/cloud_test_support.hpp"

namespace tavrin::tavrin::summary {
namespace {

using testing::CloudTest;
using testing::test_account;

TEST(SummaryText, LinesWordsAndCounts) {
  const std::vector<TranscriptLine> lines = {
      {" Anna ", "hello   there"}, {"Bob", "  \t "}, {"Bob", "ok"}, {"Cleo", "tere öö"}};
  const auto built = build_request_text(lines);
  EXPECT_EQ(built.text, "Anna: hello there\nBob: ok\nCleo: tere öö");
  EXPECT_EQ(built.excerpt_chars, 11u + 2u + 9u);
  EXPECT_EQ(built.transcript_chars, built.excerpt_chars);
}

TEST(SummaryText, ALongTranscriptLosesItsEnd) {
  const std::string word(1000, 'w');
  std::string many;
  for (int i = 0; i < 1100; ++i) many += word + " ";
  const std::vector<TranscriptLine> lines = {{"A", many}, {"B", "later words"}};
  const auto built = build_request_text(lines);
  EXPECT_LE(built.text.size(), 1'048'576u);
  EXPECT_GT(built.text.size(), 1'048'576u - 1001u);
  EXPECT_TRUE(built.text.ends_with(word));
  EXPECT_EQ(built.transcript_chars, 1100u * 1000u + 1099u + 11u);
  EXPECT_EQ(built.excerpt_chars, built.text.size() - 3);  // all but "A: "
}

class SummaryTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_as(test_account()); }
  const std::vector<TranscriptLine> lines = {{"Anna", "we agreed on Friday"}};
};

TEST_F(SummaryTest, AnImmediateAnswerIsTrimmed) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 200}, {"json", {{"text", "  Done.  "}, {"templateId", nullptr}}}}});
  const auto summary = request_summary(std::nullopt, lines);
  ASSERT_TRUE(summary.has_value()) << summary.error().alternate();
  EXPECT_EQ(summary->text, "Done.");
  EXPECT_FALSE(summary->template_id.has_value());
  EXPECT_EQ(summary->excerpt_chars, 19u);
  const auto sent = standin.requests("POST", "/api/v1/summarize");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"language":null,"retain":false,"text":"Anna: we agreed on Friday"})");
}

TEST_F(SummaryTest, NoSpeechSendsNothing) {
  const std::vector<TranscriptLine> blank = {{"Anna", "  "}, {"Bob", ""}};
  const auto summary = request_summary("et", blank);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().alternate(), "the transcript has no speech to summarize");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(SummaryTest, CollectedLaterFromTheNamedAddress) {
  standin.script("POST", "/api/v1/summarize",
                 {{{"status", 202}, {"headers", {{"Location", "/api/v1/summaries/s1"}, {"Retry-After", "0"}}}}});
  standin.script("GET", "/api/v1/summaries/s1",
                 {{{"status", 202}}, {{"status", 200}, {"json", {{"text", "Later."}, {"templateId", "t"}}}}});
  const auto summary = request_summary("et", lines);
  ASSERT_TRUE(summary.has_value()) << summary.error().alternate();
  EXPECT_EQ(summary->text, "Later.");
  EXPECT_EQ(summary->template_id, "t");
  const auto post = standin.requests("POST", "/api/v1/summarize").at(0);
  const auto polls = standin.requests("GET", "/api/v1/summaries/s1");
  ASSERT_EQ(polls.size(), 2u);
  const double first = polls[0]["received_ms"].get<double>() - post["received_ms"].get<double>();
  const double second = polls[1]["received_ms"].get<double>() - polls[0]["received_ms"].get<double>();
  EXPECT_GE(first, 1000.0);  // a wait under one second becomes one second
  EXPECT_LT(first, 4000.0);
  EXPECT_GE(second, 5000.0);  // no retry-after: five seconds
}

TEST_F(SummaryTest, Failures) {
  struct Case {
    const char* name;
    std::vector<nlohmann::json> post;
    std::vector<nlohmann::json> poll;
    std::string cause;
  };
  const nlohmann::json later = {{"status", 202}, {"headers", {{"Location", "/api/v1/summaries/s2"}, {"Retry-After", "0"}}}};
  const Case cases[] = {
      {"another site",
       {{{"status", 202}, {"headers", {{"Location", "https://elsewhere.example.com/s"}}}}},
       {},
       "Tavrin pointed to another site (elsewhere.example.com)"},
      {"no address to collect from", {{{"status", 202}}}, {}, "Tavrin didn't say where to collect the summary"},
      {"gone when collected",
       {later},
       {{{"status", 404}}},
       "Tavrin no longer has the summary (it is deleted minutes after it is written)"},
      {"a collection's 502 is not retried", {later}, {{{"status", 502}, {"json", {{"message", "bad gateway"}}}}},
       "bad gateway (HTTP 502)"},
      {"not found at once", {{{"status", 404}, {"json", {{"message", "no route"}}}}}, {}, "no route (HTTP 404)"},
      {"too long", {{{"status", 413}}}, {}, "the transcript is too long for Tavrin"},
      {"empty", {{{"status", 200}, {"json", {{"text", " \n "}}}}}, {}, "Tavrin's summary was empty"},
      {"not understood", {{{"status", 200}, {"json", {{"text", "a"}, {"text2", 1}, {"templateId", 5}}}}}, {},
       "Tavrin's summary was not understood"},
  };
  for (const auto& c : cases) {
    standin.reset();
    standin.script("POST", "/api/v1/summarize", c.post);
    if (!c.poll.empty()) standin.script("GET", "/api/v1/summaries/s2", c.poll);
    const auto summary = request_summary(std::nullopt, lines);
    ASSERT_FALSE(summary.has_value()) << c.name;
    EXPECT_EQ(summary.error().message(), "Tavrin couldn't write the summary") << c.name;
    ASSERT_FALSE(summary.error().causes().empty()) << c.name;
    EXPECT_EQ(summary.error().causes()[0], c.cause) << c.name;
    // A collection is sent once: neither its 404 nor its 502 is retried.
    EXPECT_EQ(standin.requests("GET", "/api/v1/summaries/s2").size(), c.poll.size()) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::tavrin::summary
