#include "kivra/runtime/nodes/key_index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "kivra/input/key_diagnostics.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::key_index {
namespace {

types::Node node(std::string path, std::optional<std::string> key = std::nullopt, std::vector<std::string> marks = {}) {
  types::Node n;
  n.path = std::make_shared<const std::string>(std::move(path));
  n.key = std::move(key);
  if (!marks.empty()) {
    auto text = std::make_shared<el::text_spec::TextSpec>();
    auto& highlights = text->extras_mut().highlights;
    for (std::string& name : marks) highlights.push_back(kivra::text::span::TextHighlight{.start = 0, .end = 1, .name = std::move(name)});
    highlights.push_back(kivra::text::span::TextHighlight{.start = 0, .end = 1});  // unnamed: styles only
    n.text = std::move(text);
  }
  return n;
}

// Every case answers the same through a filled index and through the scan.
TEST(KeyIndex, FirstAnswersAsTheScanDoes) {
  std::vector<types::Node> nodes;
  for (int i = 0; i < 12; ++i) nodes.push_back(node("#0/filler" + std::to_string(i)));
  nodes[4] = node("a/row", "row");
  nodes[9] = node("b/row", "row");
  nodes[2] = node("list/#2/title", "title");
  nodes[6] = node("x/y/c", "c");
  nodes[7] = node("plain");  // no key: never an answer, even by its own path
  struct Case {
    const char* name;
    const char* query;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"a repeated key gives the lower position", "row", 4},
      {"a scope picks the later holder", "b/row", 9},
      {"index segments of the path are passed over", "list/title", 2},
      {"the bare key", "title", 2},
      {"another scope", "other/title", std::nullopt},
      {"a scope the path lacks", "a/b/c", std::nullopt},
      {"a keyless node's path", "plain", std::nullopt},
      {"an empty query", "", std::nullopt},
      {"a query ending in a slash", "row/", std::nullopt},
  };
  const std::unique_ptr<KeyIndex> index = KeyIndex::of(nodes);
  for (const Case& c : cases) {
    EXPECT_EQ(index->first(nodes, c.query), c.expected) << c.name;
    EXPECT_EQ(scan_first(nodes, c.query), c.expected) << c.name;
  }
  // The key "c" is reached through the query's third candidate; the whole query must still match.
  nodes[6] = node("a/#1/b/c", "c");
  const std::unique_ptr<KeyIndex> again = KeyIndex::of(nodes);
  EXPECT_EQ(again->first(nodes, "a/b/c"), std::optional<std::uint32_t>(6));
  EXPECT_EQ(scan_first(nodes, "a/b/c"), std::optional<std::uint32_t>(6));
}

TEST(KeyIndex, MarkedListsEachNodeOnceInOrderWithTheSuffixNames) {
  std::vector<types::Node> nodes{node("#0"), node("p1", std::nullopt, {"y", "y"}), node("p2", std::nullopt, {"x/y"}),
                                 node("p3", std::nullopt, {"z"}), node("p4", std::nullopt, {"y"})};
  const std::unique_ptr<KeyIndex> index = KeyIndex::of(nodes);
  EXPECT_EQ(index->marked("y"), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(index->marked("x/y"), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_TRUE(index->marked("unnamed").empty());
  EXPECT_TRUE(has_mark(nodes[1], "x/y"));
  EXPECT_FALSE(has_mark(nodes[3], "y"));
}

TEST(KeyIndex, PrepareFillsOnlyWhenItPays) {
  std::vector<types::Node> nodes{node("#0"), node("a", "a")};
  KeyIndex index;
  index.prepare(nodes, 1, 8);
  EXPECT_FALSE(index.valid_for(nodes, 1)) << "eight lookups on a fresh arena are scanned";
  index.prepare(nodes, 1, 8);
  EXPECT_TRUE(index.valid_for(nodes, 1)) << "the same arena announced again is indexed";
  // A commit: the index is stale, and a caller that tests it scans and finds the new node.
  nodes.push_back(node("b", "b"));
  EXPECT_FALSE(index.valid_for(nodes, 2));
  EXPECT_EQ(scan_first(nodes, "b"), std::optional<std::uint32_t>(2));
  index.prepare(nodes, 2, 9);
  EXPECT_TRUE(index.valid_for(nodes, 2)) << "nine lookups fill at once";
  EXPECT_EQ(index.first(nodes, "b"), std::optional<std::uint32_t>(2));
  EXPECT_FALSE(index.valid_for(nodes, 3)) << "another generation of the same storage";
}

// Random arenas with repeated keys, index segments and twice-named marks, against random queries.
TEST(KeyIndex, AgreesWithTheScanOnRandomArenas) {
  std::mt19937 random(55);
  const std::vector<std::string> words{"a", "b", "row", "title", "#0", "#1", "#2", ""};
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto path_of = [&](std::size_t segments) {
    std::string out;
    for (std::size_t i = 0; i < segments; ++i) {
      if (i > 0) out.push_back('/');
      out += words[pick(words.size())];
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<types::Node> nodes;
    const std::size_t count = 1 + pick(40);
    for (std::size_t i = 0; i < count; ++i) {
      std::string path = path_of(1 + pick(4));
      std::optional<std::string> key;
      if (pick(3) != 0) {
        key = words[pick(4)];
        path += "/" + *key;
      }
      std::vector<std::string> marks;
      if (pick(4) == 0) marks = {words[pick(4)], words[pick(4)]};
      nodes.push_back(node(std::move(path), std::move(key), std::move(marks)));
    }
    const std::unique_ptr<KeyIndex> index = KeyIndex::of(nodes);
    for (int q = 0; q < 30; ++q) {
      const std::string query = path_of(1 + pick(3));
      ASSERT_EQ(index->first(nodes, query), scan_first(nodes, query)) << "round " << round << " query " << query;
      const std::vector<std::uint32_t> marked = index->marked(query);
      for (std::size_t i = 1; i < marked.size(); ++i) ASSERT_LT(marked[i - 1], marked[i]) << query;
      for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        if (!has_mark(nodes[i], query)) continue;
        ASSERT_TRUE(std::ranges::binary_search(marked, i)) << query << " misses " << i;
      }
    }
  }
}

TEST(KeyIndex, KeyedPathEqualityLeavesIndexSegmentsOut) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"list/#2/title", "list/#5/title", true}, {"#0/list/title", "list/title", true},
      {"list/title", "list/other", false},      {"list//title", "list/title", false},
      {"a/#1", "a", true},                      {"", "", true},
      {"a/b", "a/b/c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keyed_path_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(KeyDiagnostics, DuplicateRowNamesTheRowAndItsList) {
  const input::key_diagnostics::Duplicate d = input::key_diagnostics::duplicate_row("r7", "main/list");
  EXPECT_EQ(d.key, "r7");
  EXPECT_EQ(d.message, "duplicate virtual row key r7 under main/list; give rows unique keys");
}

}  // namespace
}  // namespace kivra::runtime::key_index
