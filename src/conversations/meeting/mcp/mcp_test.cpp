#include "meeting/mcp/mcp.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::mcp {
namespace {

using base::json::Value;

class SearchTranscriptsCall : public ::testing::Test {
 protected:
  SearchReport recorder(base::Result<std::string> answer) {
    return [this, answer](const SearchTranscriptsArgs& args, const auto& vocabulary, std::uint64_t now) {
      seen_ = args;
      vocabulary_size_ = vocabulary.size();
      now_ = now;
      return answer;
    };
  }
  support::TempDir data_;
  support::ScopedEnv data_dir_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  std::optional<SearchTranscriptsArgs> seen_;
  std::size_t vocabulary_size_ = 0;
  std::uint64_t now_ = 0;
};

TEST_F(SearchTranscriptsCall, DefaultsAndVocabulary) {
  support::write_file(data_ / "settings.json", R"({"vocabulary":[{"term":"Brix","sounds_like":["bricks"]}]})");
  auto result = search_transcripts(Value{{"query", "budget"}}, recorder(std::string("2 hits")));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ToolResult{"2 hits", false}));
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->query, "budget");
  EXPECT_EQ(seen_->limit, 10U);
  EXPECT_EQ(seen_->fuzzy, true);
  EXPECT_EQ(seen_->include_in_progress, true);
  EXPECT_EQ(vocabulary_size_, 1U);
  EXPECT_GT(now_, 0U);

  auto given = search_transcripts(Value{{"query", "x"}, {"limit", 3}, {"fuzzy", false}, {"include_in_progress", false}},
                                  recorder(std::string("")));
  ASSERT_TRUE(given);
  EXPECT_EQ(seen_->limit, 3U);
  EXPECT_EQ(seen_->fuzzy, false);
  EXPECT_EQ(seen_->include_in_progress, false);
}

TEST_F(SearchTranscriptsCall, UnreadableSettingsDoNotFailTheCall) {
  support::write_file(data_ / "settings.json", "{ not json");
  auto result = search_transcripts(Value{{"query", "budget"}}, recorder(std::string("ok")));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(vocabulary_size_, 0U);
}

TEST_F(SearchTranscriptsCall, BadArgumentsAndFailedSearches) {
  auto wrong_type = search_transcripts(Value{{"query", "x"}, {"limit", "ten"}}, recorder(std::string("")));
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().message().starts_with("failed to deserialize parameters: invalid type: string"))
      << wrong_type.error().message();
  EXPECT_FALSE(seen_);
  auto missing = search_transcripts(std::nullopt, recorder(std::string("")));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `query`"), std::string::npos);

  auto failed = search_transcripts(Value{{"query", "x"}}, recorder(std::unexpected(base::Report("The search query has no words."))));
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (ToolResult{"The search query has no words.", true}));
}

}  // namespace
}  // namespace tavrin::meeting::mcp
