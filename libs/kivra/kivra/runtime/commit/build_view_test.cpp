#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/el/memo.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

namespace kd = input::key_diagnostics;

el::El siblings(std::vector<std::optional<std::string>> keys) {
  el::El list = el::group().key("list");
  for (auto& k : keys) {
    std::move(list).child(k ? el::group().key(*k) : el::group());
  }
  return el::group().child(std::move(list));
}

std::vector<std::string> keys_of(const el::El& root) {
  std::vector<std::string> out;
  for (const el::El& kid : root.kids.at(0).kids) out.push_back(kid.key_text.value_or("-"));
  return out;
}

TEST(KeyDiagnostics, LaterHoldersOfARepeatedKeyAreRenamed) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> keys;
    std::vector<std::string> after;
    std::vector<std::string> renamed;
  };
  const std::vector<std::optional<std::string>> many{"a", "b", "c", "d", "e", "f", "g", "h", "i", "b"};
  const Case cases[] = {
      {"two rows", {"row", "row"}, {"row", "row#dup1"}, {"row#dup1"}},
      {"a taken #dup1 is skipped", {"a", "a", "a#dup1"}, {"a", "a#dup2", "a#dup1"}, {"a#dup2"}},
      {"three holders", {"x", "x", "x"}, {"x", "x#dup1", "x#dup2"}, {"x#dup1", "x#dup2"}},
      {"more than eight keyed siblings are hashed", many, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "b#dup1"}, {"b#dup1"}},
      {"unique keys and keyless siblings", {"a", std::nullopt, std::nullopt, "b"}, {"a", "-", "-", "b"}, {}},
  };
  // Long keys, hashed a word at a time: keys that differ only in their last byte, in a byte of a
  // later word, or in length stay apart; a repeat among them is found.
  std::vector<std::optional<std::string>> long_keys;
  std::vector<std::string> long_after;
  for (int i = 0; i < 24; ++i) {
    const std::string key = std::string("conversation-") + std::string(static_cast<std::size_t>(i % 6), 'x') +
                            std::to_string(i);
    long_keys.emplace_back(key);
    long_after.push_back(key);
  }
  for (const char* key : {"abcdefg", "abcdefgh", "abcdefghi", "abcdefgi", "abcdefghijklmnop", "abcdefghijklmnoq"}) {
    long_keys.emplace_back(key);
    long_after.emplace_back(key);
  }
  std::vector<std::optional<std::string>> repeated = long_keys;
  std::vector<std::string> repeated_after = long_after;
  repeated.emplace_back("abcdefghijklmnop");
  repeated_after.emplace_back("abcdefghijklmnop#dup1");
  const Case hashed[] = {
      {"long keys apart", long_keys, long_after, {}},
      {"long keys with a repeat", repeated, repeated_after, {"abcdefghijklmnop#dup1"}},
  };
  // A long list of mostly keyless siblings is hashed by its length: its one key, or its one repeat
  // among a few keys, is handled as in a short list.
  std::vector<std::optional<std::string>> one_keyed(24, std::nullopt);
  std::vector<std::string> one_keyed_after(24, "-");
  one_keyed[5] = "a";
  one_keyed_after[5] = "a";
  std::vector<std::optional<std::string>> few_keyed = one_keyed;
  std::vector<std::string> few_keyed_after = one_keyed_after;
  few_keyed[9] = "b";
  few_keyed_after[9] = "b";
  few_keyed[20] = "a";
  few_keyed_after[20] = "a#dup1";
  const Case sparse[] = {
      {"one key among many keyless siblings", one_keyed, one_keyed_after, {}},
      {"a repeat among many keyless siblings", few_keyed, few_keyed_after, {"a#dup1"}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(hashed), std::end(hashed));
  all.insert(all.end(), std::begin(sparse), std::end(sparse));
  for (const Case& c : all) {
    el::El root = siblings(c.keys);
    EXPECT_EQ(kd::clean(root), c.renamed.empty()) << c.what;
    const std::vector<kd::Duplicate> got = kd::repair(root);
    std::vector<std::string> renamed;
    for (const kd::Duplicate& d : got) renamed.push_back(d.key);
    EXPECT_EQ(renamed, c.renamed) << c.what;
    EXPECT_EQ(keys_of(root), c.after) << c.what;
    EXPECT_TRUE(kd::clean(root)) << c.what << ": repaired trees are clean";
  }
  el::El row = siblings({"row", "row"});
  const auto got = kd::repair(row);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_TRUE(got[0].message.starts_with("duplicate sibling key row under #0/list: first at ")) << got[0].message;
  EXPECT_TRUE(got[0].message.ends_with("; give siblings unique keys")) << got[0].message;
}

TEST(KeyDiagnostics, RepeatsInDifferentListsKeylessTreesAndCheckedMemos) {
  el::El apart = el::group().child(el::group().key("a").child(el::group().key("row"))).child(
      el::group().key("b").child(el::group().key("row")));
  EXPECT_TRUE(kd::clean(apart));
  EXPECT_TRUE(kd::repair(apart).empty());
  EXPECT_TRUE(kd::clean(el::group().child(el::group().child(el::text("x"))).child(el::text("y"))));

  // A memo's children count among their parent's siblings, first.
  el::El memo_parent = el::group().key("p").child(el::group().key("k"));
  auto part = std::make_shared<memo::Shared>();
  part->children.push_back(el::group().key("k"));
  memo_parent.memo_shared = part;
  el::El root = el::group().child(std::move(memo_parent));
  EXPECT_FALSE(kd::clean(root));
  const auto got = kd::repair(root);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].key, "k#dup1");
  EXPECT_FALSE(root.kids[0].memo_shared) << "the memo is expanded to be renamed";
  ASSERT_EQ(root.kids[0].kids.size(), 2U);
  EXPECT_EQ(root.kids[0].kids[0].key_text, "k");
  EXPECT_EQ(root.kids[0].kids[1].key_text, "k#dup1");

  el::El unchecked = el::group();
  auto pending = std::make_shared<memo::Shared>();
  pending->to_check = true;
  unchecked.memo_shared = pending;
  EXPECT_FALSE(kd::clean(el::group().child(std::move(unchecked)))) << "a memo still to check is not clean";
}

TEST(KeyDiagnostics, AnExemptElementsChildrenMayRepeatKeysAndARowRebuiltAloneNamesItsPath) {
  el::El exempt = el::group().key("values").keys_exempt().child(el::group().key("a")).child(el::group().key("a"));
  el::El root = el::group().child(std::move(exempt)).child(el::group().key("x")).child(el::group().key("x"));
  EXPECT_FALSE(kd::clean(root)) << "the exempt element's siblings are still checked";
  const auto got = kd::repair(root);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].key, "x#dup1");
  EXPECT_EQ(root.kids[0].kids[1].key_text, "a") << "never renamed under an exempt element";
  EXPECT_TRUE(kd::clean(el::group().child(el::group().keys_exempt().child(el::group().key("a")).child(el::group().key("a")))));

  el::El row = el::group().child(el::group().key("cell")).child(el::group().key("cell"));
  const auto rebuilt = kd::repair_at(row, "feed/r7");
  ASSERT_EQ(rebuilt.size(), 1U);
  EXPECT_NE(rebuilt[0].message.find("duplicate sibling key cell under feed/r7: first at "), std::string::npos)
      << rebuilt[0].message;
}

// A long list whose siblings carry the keys of a list the check passed before, in the same order,
// is compared key by key instead of hashed: every change to a passed list, at its first or last
// sibling, inside it, in its length or in which siblings are keyed, is checked in full again.
TEST(KeyDiagnostics, ALongListIsCheckedInFullWhereverItDiffersFromAPassedOne) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::optional<std::string>>&)> change;
    std::vector<std::string> renamed;
  };
  // Keys of every length the compare tells apart in place, and some longer than two words.
  const auto key_of = [](int i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: return "r" + n;
      case 1: return "row-" + n;
      case 2: return "a-row-of-sixteen-" + n;
      default: return "a-row-keyed-longer-than-two-words-" + n;
    }
  };
  std::vector<std::optional<std::string>> passed;
  for (int i = 0; i < 40; ++i) passed.emplace_back(i == 20 ? std::nullopt : std::optional<std::string>(key_of(i)));
  const Case cases[] = {
      {"the same keys", [](auto&) {}, {}},
      {"a middle key repeats an earlier one of its length", [&](auto& k) { k[17] = key_of(13); }, {key_of(13) + "#dup1"}},
      {"a long key repeats one that differs in its last byte", [&](auto& k) { k[27] = key_of(23); }, {key_of(23) + "#dup1"}},
      {"the first key repeats the last", [&](auto& k) { k[0] = key_of(39); }, {key_of(39) + "#dup1"}},
      {"the last key repeats the first", [&](auto& k) { k[39] = key_of(0); }, {key_of(0) + "#dup1"}},
      {"the keyless sibling takes a key that repeats", [&](auto& k) { k[20] = key_of(5); }, {key_of(5) + "#dup1"}},
      {"a sibling loses its key and the next takes it", [&](auto& k) {
         k[6] = std::nullopt;
         k[7] = key_of(6);
       }, {}},
      {"one more sibling, repeating", [&](auto& k) { k.emplace_back(key_of(2)); }, {key_of(2) + "#dup1"}},
      {"one sibling fewer", [](auto& k) { k.pop_back(); }, {}},
      {"all keys new and apart", [](auto& k) {
         for (auto& key : k) key = key.value_or("") + "'";
       }, {}},
  };
  for (const Case& c : cases) {
    el::El before = siblings(passed);
    ASSERT_TRUE(kd::clean(before)) << c.what << ": the list passes first";
    std::vector<std::optional<std::string>> keys = passed;
    c.change(keys);
    el::El root = siblings(keys);
    EXPECT_EQ(kd::clean(root), c.renamed.empty()) << c.what;
    std::vector<std::string> renamed;
    for (const kd::Duplicate& d : kd::repair(root)) renamed.push_back(d.key);
    EXPECT_EQ(renamed, c.renamed) << c.what;
    EXPECT_TRUE(kd::clean(root)) << c.what << ": the repaired list is clean";
    EXPECT_EQ(kd::clean(siblings(keys)), c.renamed.empty()) << c.what << ", checked again";
  }

  // A memo's children come first among their parent's siblings: one of them repeating a key of
  // the parent's own children is found though the list was passed before.
  const auto with_memo = [&](const std::string& own_first) {
    el::El parent = el::group().key("p");
    auto part = std::make_shared<memo::Shared>();
    for (int i = 0; i < 12; ++i) part->children.push_back(el::group().key(key_of(i)));
    parent.memo_shared = part;
    std::move(parent).child(el::group().key(own_first));
    for (int i = 13; i < 30; ++i) std::move(parent).child(el::group().key(key_of(i)));
    return el::group().child(std::move(parent));
  };
  EXPECT_TRUE(kd::clean(with_memo(key_of(12))));
  EXPECT_TRUE(kd::clean(with_memo(key_of(12)))) << "passed again";
  EXPECT_FALSE(kd::clean(with_memo(key_of(3)))) << "an own child repeats a memo's child";

  // A passed list's keys say nothing of its children's own lists: a row that gains children
  // repeating a key is found.
  const auto rows = [&](bool cells) {
    el::El list = el::group().key("list");
    for (int i = 0; i < 30; ++i) {
      el::El row = el::group().key(key_of(i));
      if (cells && i == 17) row = el::group().key(key_of(i)).child(el::group().key("cell")).child(el::group().key("cell"));
      std::move(list).child(std::move(row));
    }
    return el::group().child(std::move(list));
  };
  EXPECT_TRUE(kd::clean(rows(false)));
  EXPECT_FALSE(kd::clean(rows(true))) << "a row's children repeat a key";
  EXPECT_TRUE(kd::clean(rows(false))) << "passed again";
}

TEST(BuildView, DuplicateKeysAreRepairedBeforeFlatteningAndReportedOnce) {
  // A key no other test uses, since the printed set lives as long as the thread.
  const auto view = [](Recording&) { return siblings({"build-view-row", "build-view-row"}); };
  ::testing::internal::CaptureStderr();
  Harness<Recording> h(Recording{}, view);
  h.advance(0.0);
  h.runtime().request_rebuild();
  h.advance(0.01);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.runtime().commit().view_runs, 2U) << "the view ran again";
  EXPECT_TRUE(h.runtime().find_path("list/build-view-row"));
  EXPECT_TRUE(h.runtime().find_path("list/build-view-row#dup1"));
  const std::string tail = "; the later one is renamed build-view-row#dup1\n";
  ASSERT_NE(printed.find(tail), std::string::npos) << printed;
  EXPECT_EQ(printed.find(tail), printed.rfind(tail)) << "printed the first time only:\n" << printed;
  EXPECT_TRUE(printed.starts_with("kivra: duplicate sibling key build-view-row under ")) << printed;
  EXPECT_EQ(h.runtime().commit().build_passes, 1U) << "a view without virtual lists is built in one pass";

  // With a sink nothing is printed and the sink holds this build's messages.
  Harness<Recording> sunk(Recording{}, [](Recording&) { return siblings({"sunk-row", "sunk-row", "sunk-row"}); });
  test_access(sunk.runtime()).commit().key_diagnostics_sink.emplace(std::vector<std::string>{"stale"});
  ::testing::internal::CaptureStderr();
  sunk.advance(0.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(sunk.runtime().commit().key_diagnostics_sink->size(), 2U);
  EXPECT_TRUE(sunk.runtime().commit().key_diagnostics_sink->at(0).starts_with("duplicate sibling key sunk-row under "));
}

// Rows handed back by memos are checked among their siblings every turn, reused or not: two memos
// under one key hand back two rows with one key, and the later is renamed on both turns.
TEST(BuildView, RowsHandedBackByMemosAreCheckedAmongTheirSiblingsEveryTurn) {
  struct Case {
    const char* what;
    std::vector<std::string> memo_keys;  // row i is keyed as its memo's key says
    std::vector<std::string> paths;      // under the list, after the repair
  };
  std::vector<std::string> long_keys;
  std::vector<std::string> long_paths;
  for (int i = 0; i < 30; ++i) {
    long_keys.push_back("m" + std::to_string(i));
    long_paths.push_back("row-m" + std::to_string(i));
  }
  std::vector<std::string> long_repeat = long_keys;
  long_repeat.push_back("m5");
  std::vector<std::string> long_repeat_paths = long_paths;
  long_repeat_paths.push_back("row-m5#dup1");
  const Case cases[] = {
      {"two memos under one key", {"m0", "m1", "m0"}, {"row-m0", "row-m1", "row-m0#dup1"}},
      {"a long list of distinct memos", long_keys, long_paths},
      {"a long list with one memo twice", long_repeat, long_repeat_paths},
  };
  for (const Case& c : cases) {
    const auto view = [&c](Recording&) {
      el::El list = el::group().key("list").column();
      for (const std::string& key : c.memo_keys) {
        std::move(list).child(el::memo(key, [key] { return el::group().key("row-" + key).h(4); }));
      }
      return el::group().child(std::move(list));
    };
    Harness<Recording> h(Recording{}, view);
    test_access(h.runtime()).commit().key_diagnostics_sink.emplace();
    for (int turn = 0; turn < 2; ++turn) {
      h.runtime().request_rebuild();
      h.advance(0.01 * turn);
      std::vector<std::string> paths;
      for (const types::Node& node : h.runtime().arena().nodes) {
        if (node.path && node.path->starts_with("list/")) paths.push_back(node.path->substr(5));
      }
      EXPECT_EQ(paths, c.paths) << c.what << ", turn " << turn;
      const auto renamed = std::ranges::count_if(c.paths, [](const std::string& p) { return p.ends_with("#dup1"); });
      EXPECT_EQ(h.runtime().commit().key_diagnostics_sink->size(), static_cast<std::size_t>(renamed)) << c.what << ", turn " << turn;
    }
  }
}

// The rows a long list of memos hands back are the passed list's on an unchanged turn; a row
// whose key the view changes after the memo handed it back is checked as any other, and renamed
// where it repeats a sibling's key.
TEST(BuildView, ARowRekeyedAfterItsMemoHandedItBackIsCheckedAmongItsSiblings) {
  struct Turn {
    const char* what;
    int rekeyed;  // the row given row 3's key after its memo handed it back, or -1
    std::string renamed;
  };
  const Turn turns[] = {
      {"first build", -1, ""},       {"unchanged", -1, ""},      {"row 9 rekeyed", 9, "row-m3#dup1"},
      {"unchanged again", -1, ""},   {"row 0 rekeyed", 0, "row-m3#dup1"}, {"row 29 rekeyed", 29, "row-m3#dup1"},
  };
  int rekeyed = -1;
  const auto view = [&rekeyed](Recording&) {
    el::El list = el::group().key("list").column();
    for (int i = 0; i < 30; ++i) {
      const std::string key = "m" + std::to_string(i);
      el::El row = el::memo(key, [key] { return el::group().key("row-" + key).h(4); });
      std::move(list).child(i == rekeyed ? el::El(std::move(row).key("row-m3")) : std::move(row));
    }
    return el::group().child(std::move(list));
  };
  Harness<Recording> h(Recording{}, view);
  test_access(h.runtime()).commit().key_diagnostics_sink.emplace();
  double t = 0.0;
  for (const Turn& turn : turns) {
    rekeyed = turn.rekeyed;
    h.runtime().request_rebuild();
    h.advance(t += 0.01);
    std::vector<std::string> paths;
    for (const types::Node& node : h.runtime().arena().nodes) {
      if (node.path && node.path->starts_with("list/")) paths.push_back(node.path->substr(5));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) expected.push_back("row-m" + std::to_string(i));
    if (turn.rekeyed >= 0) expected[static_cast<std::size_t>(turn.rekeyed)] = "row-m3";
    // The later holder of the repeated key is renamed: row 0 comes before row 3, so row 3 is.
    if (turn.rekeyed == 0) expected[3] = turn.renamed;
    if (turn.rekeyed > 3) expected[static_cast<std::size_t>(turn.rekeyed)] = turn.renamed;
    EXPECT_EQ(paths, expected) << turn.what;
    EXPECT_EQ(h.runtime().commit().key_diagnostics_sink->size(), turn.renamed.empty() ? 0U : 1U) << turn.what;
  }
}

TEST(BuildView, AWindowWhoseHeightFollowsItsContentIsOfferedAnInfiniteHeight) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group().column().child(el::group().h(37.25F)); }, 200, 0);
  h.advance(0.0);
  const layout_pass::Window window = CommitSteps::layout_window(h.runtime());
  EXPECT_TRUE(window.auto_height);
  EXPECT_FLOAT_EQ(h.runtime().arena().nodes.at(0).box.height(), 37.25F) << "the root's height is its content's";
}

}  // namespace
}  // namespace kivra::runtime
