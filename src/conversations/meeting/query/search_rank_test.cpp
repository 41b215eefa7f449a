#include "meeting/query/search_rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin::meeting::query {
namespace {

// Frequencies where every listed word occurs in `df` groups of `groups`.
DocumentFrequencies frequencies(std::initializer_list<std::pair<const char*, std::uint32_t>> words,
                                std::uint32_t groups = 100) {
  DocumentFrequencies f;
  f.group_count = groups;
  for (const auto& [w, df] : words) f.counts[w] = df;
  return f;
}

std::vector<std::string> stems_of(const TermExpansions& e) {
  std::vector<std::string> out;
  for (const Expansion& x : e.single) out.push_back(x.stem);
  return out;
}

TEST(TermExpansion, CandidatesByKind) {
  const std::vector<std::string> words = {"abi", "apy", "meetup", "meet", "plann", "plan", "planning"};
  struct Case {
    const char* name;
    const char* term;
    bool fuzzy;
    std::vector<Candidate> expected;
  };
  const Case cases[] = {
      {"fuzzy off keeps the term only", "meet", false, {{"meet", MatchKind::Exact, 0}}},
      {"a short term gets sound-alikes only", "api", true,
       {{"abi", MatchKind::SoundsAlike, 0}, {"apy", MatchKind::SoundsAlike, 0}}},
      {"longer words are prefixes", "meet", true, {{"meet", MatchKind::Exact, 0}, {"meetup", MatchKind::Prefix, 0}}},
      {"a term that extends a word", "planni", true,
       {{"plann", MatchKind::Prefix, 0}, {"planning", MatchKind::Prefix, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(term_candidates(c.term, words, c.fuzzy), c.expected) << c.name;
  // A 6-character term: a 4-character word it starts with is no prefix, and distance 2 is too far.
  EXPECT_TRUE(term_candidates("planxy", std::vector<std::string>{"plan"}, true).empty());
  // Eight characters allow two edits, seven only one.
  EXPECT_EQ(term_candidates("abcdefgh", std::vector<std::string>{"abcdefxy"}, true).size(), 1U);
  EXPECT_TRUE(term_candidates("abcdefg", std::vector<std::string>{"abcdexy"}, true).empty());
}

TEST(TermExpansion, FilterTermsKeepsRareVariantsOfRareWords) {
  const std::vector<TermEntry> entries = {{"meet", 0, 0}, {"meetup", 1, 0}, {"meting", 2, 1}, {"metting", 2, 2},
                                          {"mete", 3, 0},  {"mit", 4, 0},    {"meat", 5, 0}};
  const std::unordered_map<std::string, float> scores = {{"meting", 50}, {"metting", 1}, {"mete", 1}, {"meat", 9}};
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a common query word gets no fuzzy variants", 3, {"meet", "meetup", "mit"}},
      {"a rare one gets the rare variants", 2, {"meet", "meetup", "metting", "mete", "mit"}},
      {"a word that occurs nowhere reaches a common word one edit away", 0,
       {"meet", "meetup", "meting", "metting", "mete", "mit"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    for (const TermEntry& e : filter_terms(entries, scores, 5.0F, c.count)) kept.push_back(e.text);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(TermExpansion, VocabularyAlternatives) {
  const auto f = frequencies({{"new", 1}, {"letter", 1}, {"sletter", 1}, {"stand", 1}, {"up", 1}, {"brix", 1}});
  const std::vector<VocabularyEntry> vocabulary = {{"newsletter", {"news letter", "newsletter", "news letter"}},
                                                   {"standup", {}},
                                                   {"Two words", {"x"}}};
  const auto news = vocabulary_alternatives("newsletter", vocabulary, f);
  // The split after "news" (stem "new") and after "new" both have their two words in the
  // passages; the spelling equal to the term and the repeated one add nothing.
  const std::vector<Alternative> expected = {{MatchKind::Vocabulary, {"new", "letter"}},
                                             {MatchKind::Vocabulary, {"new", "sletter"}}};
  EXPECT_EQ(news, expected);
  EXPECT_TRUE(vocabulary_alternatives("standup", vocabulary, f).empty());  // "up" is too short a right part
  EXPECT_TRUE(vocabulary_alternatives("two", vocabulary, f).empty());      // a two-word term never applies
}

TEST(TermExpansion, VocabularySpellingReplacesAWeakerCandidate) {
  const auto f = frequencies({{"brix", 1}, {"brick", 1}, {"bricks", 0}});
  const std::vector<std::string> terms = {"brick"};
  const std::vector<VocabularyEntry> vocabulary = {{"Brick", {"brix"}}};
  const auto expansions = expand_terms(terms, f, true, vocabulary);
  ASSERT_EQ(expansions.size(), 1U);
  const auto brix = std::ranges::find(expansions[0].single, std::string("brix"), &Expansion::stem);
  ASSERT_NE(brix, expansions[0].single.end());
  EXPECT_EQ(brix->kind, MatchKind::Vocabulary);
  EXPECT_FLOAT_EQ(brix->weight, 0.5F * idf("brix", f));
  EXPECT_EQ(stems_of(expand_terms(terms, f, false, vocabulary)[0]), std::vector<std::string>{"brick"});
}

std::vector<SearchDocument> documents(std::initializer_list<const char*> texts) {
  std::vector<SearchDocument> out;
  for (const char* t : texts) out.push_back(index_document(t, std::nullopt, 0));
  return out;
}

std::vector<PassageHit> rank(const std::vector<SearchDocument>& docs, std::string_view query, bool fuzzy = true) {
  std::vector<const SearchDocument*> passages;
  std::vector<std::size_t> groups;
  for (const SearchDocument& d : docs) {
    groups.push_back(passages.size());
    passages.push_back(&d);
  }
  return rank_passages(passages, groups, parse_query(query), fuzzy, {});
}

TEST(PassageRanking, PhrasesCoverageAndAdjacency) {
  const auto docs = documents({"the budget review is today", "review the budget", "ha ha ha", "budget meting notes",
                               "nothing here", "we reviewed it"});
  const auto phrase = rank(docs, "\"budget review\"");
  ASSERT_EQ(phrase.size(), 1U);
  EXPECT_EQ(phrase[0].passage, 0U);
  EXPECT_EQ(phrase[0].labels, std::vector<std::string>{"\"budget review\""});
  EXPECT_EQ(phrase[0].positions, (std::vector<std::size_t>{1, 2}));

  const auto laughs = rank(docs, "\"ha ha\"");
  ASSERT_EQ(laughs.size(), 1U);
  EXPECT_EQ(laughs[0].positions, (std::vector<std::size_t>{0, 1, 2}));  // overlapping occurrences

  const auto terms = rank(docs, "budget review");
  const auto score_of = [&](std::size_t passage) {
    return std::ranges::find(terms, passage, &PassageHit::passage)->score;
  };
  EXPECT_GT(score_of(0), score_of(1));  // the adjacency bonus for "budget review" in that order
  const auto fuzzy = rank(docs, "meeting");
  ASSERT_EQ(fuzzy.size(), 1U);
  EXPECT_EQ(fuzzy[0].labels, std::vector<std::string>{"met~meet"});
  EXPECT_FALSE(fuzzy[0].all_exact);
  EXPECT_TRUE(rank(docs, "meeting", false).empty());
  EXPECT_TRUE(rank(docs, "\"budget review today tomorrow and more\"").empty());
}

// A catalogue keeps only the counts of its passages; ranking and snippets read the words again
// and come out the same as from documents that kept them.
TEST(PassageRanking, CountsOnlyDocumentsRankAndCutAsKeptOnes) {
  const char* const texts[] = {"the budget review is today", "review the budget", "ha ha ha", "budget meting notes",
                               "", "we reviewed it, \"budget\" review"};
  std::vector<SearchDocument> kept, counted;
  for (const char* t : texts) {
    kept.push_back(index_document(t, std::nullopt, 0));
    counted.push_back(index_document(t, std::nullopt, 0, false));
    EXPECT_TRUE(counted.back().tokens.empty());
    EXPECT_EQ(counted.back().token_count, kept.back().tokens.size());
    EXPECT_EQ(counted.back().term_counts, kept.back().term_counts);
  }
  for (const char* query : {"\"budget review\"", "budget review", "meeting", "\"ha ha\" review"}) {
    SCOPED_TRACE(query);
    const auto a = rank(kept, query), b = rank(counted, query);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].passage, b[i].passage);
      EXPECT_EQ(a[i].positions, b[i].positions);
      EXPECT_EQ(a[i].labels, b[i].labels);
      EXPECT_EQ(a[i].score, b[i].score);
      EXPECT_EQ(snippet(counted[b[i].passage], b[i].positions), snippet(kept[a[i].passage], a[i].positions));
    }
  }
}

TEST(PassageRanking, PrefixOnlyScoresHalfAndThenThreeQuarters) {
  const auto docs = documents({"planners", "other words", "more words"});
  const auto prefix = rank(docs, "plan");
  ASSERT_EQ(prefix.size(), 1U);
  DocumentFrequencies f = frequencies({{"planner", 1}, {"other", 1}, {"word", 2}, {"mor", 1}}, 3);
  const float avgdl = 5.0F / 3.0F;
  const float k1 = 1.2F * (0.25F + 0.75F * 1.0F / avgdl);
  const float bm25 = 0.5F * idf("planner", f) * 1.0F * 2.2F / (k1 + 1.0F);
  EXPECT_NEAR(prefix[0].score, bm25 * 0.75F, 1e-5);
}

TEST(Snippets, WindowsAndHighlights) {
  std::vector<std::size_t> hits = {50, 52};
  EXPECT_EQ(best_window(hits, 36, 100), 46U);
  hits = {2};
  EXPECT_EQ(best_window(hits, 36, 100), 0U);
  EXPECT_EQ(best_window(hits, 36, 30), 0U);

  const auto short_doc = index_document("We  need\ta budget.", std::nullopt, 0);
  const std::vector<std::size_t> at_budget = {3};
  EXPECT_EQ(snippet(short_doc, at_budget), "We need a **budget**.");
  EXPECT_EQ(snippet(short_doc, at_budget, false), "We need a budget.");

  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "w" + std::to_string(i) + " ";
  const auto long_doc = index_document(long_text, std::nullopt, 0);
  const std::vector<std::size_t> middle = {100};
  const std::string cut = snippet(long_doc, middle);
  EXPECT_TRUE(cut.starts_with("…w96 ")) << cut;
  EXPECT_NE(cut.find("**w100**"), std::string::npos) << cut;
  EXPECT_TRUE(cut.ends_with("w131…")) << cut;
}

TEST(HistorySearch, OneHitPerGroupBestFirst) {
  const std::vector<std::vector<std::string>> groups = {{"the plan is fine", "plan plan plan"}, {"nothing"}, {"a plan"}};
  const auto hits = search_text_groups(groups, "plan", {});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2U);
  EXPECT_EQ((*hits)[0].group, 0U);
  EXPECT_EQ((*hits)[0].snippet, "**plan** **plan** **plan**");
  EXPECT_EQ((*hits)[1].group, 2U);
  const auto none = search_text_groups(groups, " \"\" ?", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "The search query has no words.");
}

}  // namespace
}  // namespace tavrin::meeting::query
