#include "vision/fusion.hpp"

#include <gtest/gtest.h>

namespace tavrin::vision::fusion {
namespace {

TEST(FacePrintScores, OnlyTheFaceModelAndTheQuerysLengthScore) {
  const std::vector<float> query = {1, 0};
  const std::vector<FaceEntry> entries = {
      {"sface-2021dec", {{1, 0, 0}}},              // no embedding of the query's length: no row
      {"sface-2021dec", {{0, 1}, {3, 4}}},          // the better of two: 0.6
      {"arcface-r100", {{1, 0}}},                   // another face model never scores
      {"sface-2021dec", {{1, 0, 0}, {-1, 0}}},      // the one of the right length
      {"sface-2021dec", {}},
  };
  EXPECT_EQ(score_face_prints(query, entries), (std::vector<FaceRow>{{1, 0.6}, {3, -1.0}}));
  // A zero query scores 0 against everything.
  EXPECT_EQ(score_face_prints(std::vector<float>{0, 0}, entries), (std::vector<FaceRow>{{1, 0.0}, {3, 0.0}}));
  EXPECT_EQ(cosine_similarity(std::vector<float>{1e-7F, 0}, std::vector<float>{1e-7F, 0}), 0.0) << "a norm product of 1e-14";
  EXPECT_EQ(cosine_similarity(std::vector<float>{}, std::vector<float>{}), 0.0);
}

TEST(FaceClusterNames, TheLeaderNeedsThreeVotesAndSeventyPercent) {
  struct Case {
    std::map<std::string, std::uint64_t> names;
    std::optional<LeadingName> leading;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"A", 2}}, std::nullopt},
      {{{"A", 3}}, LeadingName{"A", 0.85F}},
      {{{"A", 2}, {"B", 1}}, std::nullopt},  // 0.667
      {{{"A", 4}, {"B", 4}}, std::nullopt},
      {{{"A", 7}, {"B", 3}}, LeadingName{"A", 0.7F * 0.85F}},
      {{{"A", 3}, {"B", 7}}, LeadingName{"B", 0.7F * 0.85F}},
      {{{"A", 0}, {"B", 0}, {"C", 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = leading_name(FaceCluster{0, c.names});
    EXPECT_EQ(got, c.leading) << c.names.size();
  }
  EXPECT_FLOAT_EQ(leading_name(FaceCluster{0, {{"A", 7}, {"B", 3}}})->confidence, 0.595F);

  const std::vector<FaceCluster> clusters = {
      {4, {{"Ilo", 3}}}, {7, {{"Ilo", 5}, {"Mart", 1}}}, {9, {{"Mart", 3}}}, {2, {{"Ilo", 9}}}, {5, {{"ilo", 3}}}};
  // A taken cluster is never listed, even when it leads with the name; names match exactly.
  EXPECT_EQ(clusters_leading_with(clusters, {2}, "Ilo"), (std::vector<ClusterRow>{{4, 3}, {7, 5}}));
  EXPECT_TRUE(clusters_leading_with(clusters, {}, "Kai").empty());
}

TEST(VoteRows, SharesAndMeansInKeyOrder) {
  EXPECT_EQ(name_vote_rows({{"Mart", 1.0F}, {"Ilo", 3.0F}}, {{"Mart", 2}, {"Ilo", 4}}, {{"Mart", 1.5F}, {"Ilo", 2.0F}}, 4.0F),
            (std::vector<NameVote>{{"Ilo", 4, 0.75F, 0.5F}, {"Mart", 2, 0.25F, 0.75F}}));
  EXPECT_EQ(tile_vote_rows({{7, 1.0F}, {2, 3.0F}}, {{7, 1}, {2, 6}}, 4.0F),
            (std::vector<TileVote>{{2, 0.75F, 6}, {7, 0.25F, 1}}));
  EXPECT_TRUE(name_vote_rows({}, {}, {}, 0.0F).empty());
  EXPECT_TRUE(tile_vote_rows({}, {}, 0.0F).empty());
}

}  // namespace
}  // namespace tavrin::vision::fusion
