#include "kivra_kit/rolling_text.hpp"

#include <gtest/gtest.h>

#include "kivra/memo/cache.hpp"

namespace kivra_kit::rolling_text {
namespace {

using kivra::el::El;

// Each test uses keys of its own: the store is the thread's.
El roll(const std::string& key, std::string text, std::optional<double> value = std::nullopt, bool numeric = false,
        RollDirection direction = RollDirection::Up) {
  static const kit::Kit kit = kit::Kit::neutral(false);
  RollingText r;
  r.key = key;
  r.text = std::move(text);
  r.value = value;
  r.numeric = numeric;
  r.direction = direction;
  r.duration = 0.3F;
  return std::move(r).build(kit);
}

// The glyph elements' keys after the widget key's full stop.
std::vector<std::string> ids(const El& group) {
  std::vector<std::string> out;
  for (const El& kid : group.kids) out.push_back(kid.key_text->substr(kid.key_text->rfind('.') + 1));
  return out;
}

std::vector<std::string> kept(const std::vector<std::string>& old_text, const std::vector<std::string>& new_text,
                              bool numeric) {
  std::vector<std::string> out;
  const auto k = match_glyphs(old_text, new_text, numeric);
  for (std::size_t j = 0; j < k.size(); ++j) {
    if (k[j]) out.push_back(new_text[j]);
  }
  return out;
}

std::vector<std::string> chars(std::string_view s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(RollingText, TheFirstBuildRollsNothingAndTheSameTextKeepsEveryGlyph) {
  const El first = roll("first", "42");
  ASSERT_EQ(first.kids.size(), 2u);
  EXPECT_EQ(first.kids[0].key_text.value_or(""), "first.1");
  EXPECT_EQ(first.kids[1].key_text.value_or(""), "first.2");
  EXPECT_EQ(first.label_text.value_or(""), "42");
  for (const El& kid : first.kids) {
    ASSERT_TRUE(kid.rare && kid.rare->presence);
    EXPECT_EQ(kid.rare->presence->enter, (kivra_motion::spring::Spring{0.3F, 0})) << "kept glyphs settle in";
    EXPECT_TRUE(kid.a11y.ride);
    ASSERT_TRUE(kid.text_part && kid.text_part->extras && kid.text_part->extras->run);
  }
  EXPECT_EQ(first.kids[1].text_part->extras->run->piece, 1u) << "the second grapheme's offset in the shared text";
  EXPECT_EQ(first.kids[0].text_part->extras->run->text, first.kids[1].text_part->extras->run->text);
  EXPECT_EQ(ids(roll("first", "42")), (std::vector<std::string>{"1", "2"}));
}

TEST(RollingText, TextModeKeepsEndsAndStaggersTheNewGraphemes) {
  roll("copy", "Copy");
  const El copied = roll("copy", "Copied");
  EXPECT_EQ(ids(copied), (std::vector<std::string>{"1", "2", "3", "5", "6", "7"})) << "y (4) left";
  const float durations[] = {0.3F, 0.33F, 0.36F};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& presence = *copied.kids[3 + i].rare->presence;
    EXPECT_FLOAT_EQ(presence.enter.duration, durations[i]);
    EXPECT_EQ(presence.enter_pose.fraction, (std::array<float, 2>{0, 1})) << "up: they enter from below";
  }
  roll("eight", "x");
  const El eight = roll("eight", "abcdefgh");
  EXPECT_FLOAT_EQ(eight.kids[6].rare->presence->enter.duration, 0.48F);
  EXPECT_FLOAT_EQ(eight.kids[7].rare->presence->enter.duration, 0.48F);
}

TEST(RollingText, MatchingByTextAndByPlaceValue) {
  struct Case {
    const char* from;
    const char* to;
    bool numeric;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"hello", "help", false, {"h", "e", "l"}},
      {"Copy", "Copied", false, {"C", "o", "p"}},
      {"ab", "ba", false, {}},
      {"1,234", "1,235", true, {"1", ",", "2", "3"}},
      {"9", "10", true, {}},
      {"99", "100", true, {}},
      {"100", "1000", true, {"0", "0"}},
      {"12:59", "13:00", true, {"1", ":"}},
      {"1,999", "2,000", true, {","}},
  };
  for (const Case& c : cases) EXPECT_EQ(kept(chars(c.from), chars(c.to), c.numeric), c.kept) << c.from << " -> " << c.to;
  // The last two zeros of 1000 are the old last two.
  const auto k = match_glyphs(chars("100"), chars("1000"), true);
  EXPECT_EQ(k[2], 1u);
  EXPECT_EQ(k[3], 2u);
  // Middles of 49 and 48 graphemes are too large to match.
  const std::string a(49, 'a');
  const std::string b(48, 'a');
  EXPECT_TRUE(kept(chars("<" + a + ">"), chars("[" + b + "]"), false).empty());
}

TEST(RollingText, AFallingValueRollsTheOtherWay) {
  roll("count", "10", 10, true);
  const El down = roll("count", "9", 9, true);
  ASSERT_EQ(down.kids.size(), 1u);
  EXPECT_EQ(down.kids[0].rare->presence->enter_pose.fraction, (std::array<float, 2>{0, -1})) << "from above";
  EXPECT_EQ(down.rare->exit_children->exit_pose.fraction, (std::array<float, 2>{0, 1})) << "leaving downwards";
  // A NaN neither reverses nor replaces the last value.
  const El nan = roll("count", "8", std::nan(""), true);
  EXPECT_EQ(nan.kids[0].rare->presence->enter_pose.fraction, (std::array<float, 2>{0, 1}));
  const El lower = roll("count", "7", 7, true);
  EXPECT_EQ(lower.kids[0].rare->presence->enter_pose.fraction, (std::array<float, 2>{0, -1})) << "9 is still the last value";
  roll("plain", "10");
  EXPECT_EQ(roll("plain", "9").kids[0].rare->presence->enter_pose.fraction, (std::array<float, 2>{0, 1}));
}

TEST(RollingText, AnEmptyTextInBetweenKeepsTheHistory) {
  roll("blank", "3");
  EXPECT_TRUE(roll("blank", "").kids.empty());
  const El five = roll("blank", "5");
  ASSERT_EQ(five.kids.size(), 1u);
  EXPECT_FLOAT_EQ(five.kids[0].rare->presence->enter.duration, 0.3F);
  EXPECT_NE(five.kids[0].rare->presence->enter_pose.opacity, 1.0F) << "it rolls in";
}

TEST(RollingText, OneSnapshotFrameStartsEveryBuildFromTheSameMemory) {
  roll("frame", "ab");
  {
    const auto guard = kivra::memo::snapshot::enter();
    EXPECT_EQ(ids(roll("frame", "abc")), (std::vector<std::string>{"1", "2", "3"}));
    // Started from "ab" again, the d takes the id the c took; after "abc" it would take 4.
    EXPECT_EQ(ids(roll("frame", "abd")), (std::vector<std::string>{"1", "2", "3"}));
  }
  EXPECT_EQ(ids(roll("frame", "abd")), (std::vector<std::string>{"1", "2", "3"})) << "the memory kept the last build";
}

TEST(RollingTextStore, TrimsTheOldestButNeverTheKeyJustBuilt) {
  MemoryStore& store = thread_store();
  store = {};
  for (int i = 0; i < 512; ++i) remember("m" + std::to_string(1000 + i), "x", std::nullopt, false);
  EXPECT_EQ(store.memories.size(), 512u);
  remember("m1000", "y", std::nullopt, false);
  remember("new", "z", std::nullopt, false);
  EXPECT_LE(store.memories.size(), 384u);
  EXPECT_LE(store.bytes, 196608u);
  EXPECT_TRUE(store.memories.contains("new"));
  EXPECT_EQ(store.memories.size(), 384u);
  EXPECT_TRUE(store.memories.contains("m1000")) << "built again, so among the newest";
  EXPECT_FALSE(store.memories.contains("m1001")) << "the oldest went first";
  EXPECT_TRUE(store.memories.contains("m1511"));
  std::uint64_t bytes = 0;
  for (const auto& [key, m] : store.memories) bytes += key.size() + m.glyphs.size() * 17;
  EXPECT_EQ(store.bytes, bytes);
  store = {};
}

TEST(RollingTextDeathTest, AZeroDurationStopsARoll) {
  roll("zero", "1");
  EXPECT_DEATH(
      {
        static const kit::Kit kit = kit::Kit::neutral(false);
        RollingText r;
        r.key = "zero";
        r.text = "2";
        r.duration = 0;
        std::move(r).build(kit);
      },
      "spring duration must be positive seconds");
}

}  // namespace
}  // namespace kivra_kit::rolling_text
