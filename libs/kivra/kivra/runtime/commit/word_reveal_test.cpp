#include "kivra/runtime/commit/word_reveal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime::word_reveal {
namespace {

constexpr double slow_step = 0.02 - 0.0145 / 24.0;  // one word, no backlog: about 19.4 ms

TEST(WordReveal, AppendedWordsAreSpacedByTheirBacklogAndAShorterTextResetsAtOnce) {
  struct Case {
    const char* name;
    std::string before, after;
    double latest;                 // the last word any text revealed, against now = 10
    std::vector<double> times;     // of the new words, from now
    bool reduced = false;
  };
  std::string many = "w";
  for (int i = 1; i < 30; ++i) many += " w";
  const double none = -std::numeric_limits<double>::infinity();
  for (const Case& c : {
           Case{"one word after the last reveal", "Hello", "Hello there", 10.0, {slow_step}},
           Case{"one word with nothing revealed for long", "Hello", "Hello there", none, {0.0}},
           Case{"the part a word grew by reveals as a word of its own", "Hel", "Hello", 10.0, {slow_step}},
           Case{"24 words or more come 5.5 ms apart", "", many, 10.0, {}},
           Case{"reduced motion shows them at once", "a", "a b c", 10.0, {0.0, 0.0}, true},
           Case{"a shorter replacement resets", "Hello there", "Bye", 10.0, {}},
       }) {
    SCOPED_TRACE(c.name);
    RevealState state = start(c.before, false, false);
    EXPECT_EQ(state.tracked, c.before.size()) << "a shown text reveals nothing it already holds";
    double latest = c.latest;
    update(state, c.after, 10.0, 0.5F, c.reduced, latest);
    EXPECT_EQ(state.tracked, c.after.size());
    if (std::string(c.name).starts_with("24")) {
      ASSERT_EQ(state.words.size(), 30U);
      for (std::size_t i = 1; i < state.words.size(); ++i) {
        EXPECT_NEAR(state.words[i].second - state.words[i - 1].second, 0.0055, 1e-9) << i;
      }
      EXPECT_NEAR(state.words.front().second, 10.0055, 1e-9);
      EXPECT_DOUBLE_EQ(latest, state.words.back().second) << "the latest reveal follows the last word";
      continue;
    }
    ASSERT_EQ(state.words.size(), c.times.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_NEAR(state.words[i].second - 10.0, c.times[i], 1e-9) << i;
  }
}

TEST(WordReveal, AnEnteringTextRevealsFromItsStartAndAHiddenOneDoesNot) {
  EXPECT_EQ(start("one two", true, false).tracked, 0U);
  EXPECT_EQ(start("one two", true, true).tracked, 7U);
  // A tracked length inside a character starts over.
  RevealState state{{}, 1, 0.5F};
  double latest = 0.0;
  update(state, "\xC3\xA9t\xC3\xA9", 1.0, 0.5F, false, latest);
  EXPECT_TRUE(state.words.empty());
  EXPECT_EQ(state.tracked, 5U);
}

struct Stream {
  std::string text = "Hello";
};

TEST(WordReveal, TheCommitGivesAStreamingTextsNewWordsTheirTimes) {
  testing::Harness<Stream> h(Stream{}, [](Stream& s) {
    el::El line = el::text(s.text).key("line");
    make_mut(line.text_part).word_reveal_speed = 0.5F;
    return el::group().child(std::move(line));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId id = r.arena().nodes[*r.find_path("line")].id;
  ASSERT_TRUE(r.motion().reveal_states.contains(id));
  EXPECT_EQ(r.motion().reveal_states.at(id).words.size(), 1U) << "the first text enters word by word";
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Stream>().text = "Hello brave new";
    return true;
  });
  h.advance(0.01);
  const RevealState& state = r.motion().reveal_states.at(id);
  ASSERT_EQ(state.words.size(), 3U);
  EXPECT_EQ(state.words[1].first, 6U);
  EXPECT_GT(state.words[2].second, state.words[1].second);
  EXPECT_DOUBLE_EQ(r.motion().latest_reveal, state.words[2].second);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Stream>().text = "Bye";
    return true;
  });
  h.advance(0.02);
  EXPECT_TRUE(r.motion().reveal_states.at(id).words.empty());
}

}  // namespace
}  // namespace kivra::runtime::word_reveal
