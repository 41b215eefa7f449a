#pragma once
// The runtime's side of the accessibility tree: node ids of elements, text runs and links, the
// plan of which retained nodes are exposed, the cache that lets each frame send only what
// changed, and the line model of exposed text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/a11y/tree.hpp"

namespace kivra::runtime {
class RuntimeCore;
}
namespace kivra::el {
class El;
}

namespace kivra::runtime::a11y_tree {

using a11y::NodeId;

inline constexpr NodeId element_id(std::uint64_t node_id) { return node_id << 16; }
// Line indexes from 32,766 and link indexes from 32,767 would repeat the capped ids; the tree
// builds no nodes for them (`kMaxLines`, `kMaxLinks`).
inline constexpr NodeId line_id(std::uint64_t node_id, std::size_t line) {
  return element_id(node_id) | (line + 1 < 0x7FFF ? line + 1 : 0x7FFF);
}
inline constexpr NodeId link_id(std::uint64_t node_id, std::size_t link) {
  return element_id(node_id) | (link + 0x8000 < 0xFFFF ? link + 0x8000 : 0xFFFF);
}
inline constexpr std::size_t kMaxLines = 32'767;  // line indexes 0 to 32,766
inline constexpr std::size_t kMaxLinks = 32'768;  // link indexes 0 to 32,767
inline constexpr std::size_t kMaxTextBytes = 65'536;

// XXH3-64 of the bytes with a fixed seed, compared only within the process.
std::uint64_t hash_str(std::string_view text);
// The fingerprints' folding step.
inline std::uint64_t fold(std::uint64_t h, std::uint64_t word) {
  return ((h << 5 | h >> 59) ^ word) * 0x517cc1b727220a95ULL;
}

// Window points rounded to 1/32, halves away from zero.
double round32(double v);

a11y::Tree tree_info();

// The roles one walk has mapped, by role string and flags: a window has few kinds of node, and
// the map's string comparisons would otherwise run for every node. The strings' addresses hold
// only while the elements live, so a memo serves one walk.
struct RoleMemo {
  struct Seen {
    std::uint64_t role = 0;  // the role string's hash
    std::uint32_t flags = 0;
    std::optional<a11y::Role> mapped;
  };
  std::vector<Seen> seen;
  std::vector<std::pair<const char*, std::uint64_t>> hashes;  // role strings by address
  std::uint64_t hash(const char* role);
};
// `RuntimeCore::a11y_role` of arena node `n`, remembered in `memo`.
std::optional<a11y::Role> role_of(const RuntimeCore& rt, std::uint32_t n, RoleMemo& memo);
// The role flags that come from the element alone (the scroll state and the key are the
// runtime's).
std::uint32_t element_role_bits(const el::El& e);
// The role of node `n` from its element's role-string hash and flags and whether the runtime
// holds a scroll state for it; `name` is read only when the memo has not seen them (null: taken
// from the element).
std::optional<a11y::Role> role_from(const RuntimeCore& rt, std::uint32_t n, const char* name, std::uint64_t role_hash,
                                    std::uint32_t element_bits, bool scrollable, bool focusable, RoleMemo& memo);

// What the plan reads of one element alone. The commit tells which elements read the same as
// the ones they replace, and the plan takes their facts over instead of reading them again.
struct ElementFacts {
  std::uint64_t fingerprint = 0;  // the element's own inputs, folded
  std::uint64_t own_text = 0;     // its part of the subtree text hash
  std::uint64_t role_hash = 0;
  std::uint64_t node_id = 0;  // the retained node the facts were read for
  std::uint32_t role_bits = 0;
  std::uint32_t position = 0;
  std::uint32_t set_size = 0;
  std::uint32_t links = 0;
  bool valid = false;
  bool out = false;  // hidden or transparent: left out with its subtree
  bool focusable = false;
  bool focus_group = false;
  bool takes_focus = false;
  bool has_text = false;
  bool names_descendant = false;  // an active descendant, looked up again by every plan
  bool single_line = false;
};
inline constexpr std::uint32_t kNoFacts = ~std::uint32_t{0};
ElementFacts element_facts(const el::El& e, RoleMemo& memo);
// Whether the plan reads the same from both elements. An editable element never is: its
// editor changes in place.
bool same_for_accessibility(const el::El& then, const el::El& now);

// Where a retained node sits for the plan: its accumulated scroll offset and its parent entry.
struct NodeOffset {
  std::uint32_t parent_entry = 0;
  float x = 0.0F;
  float y = 0.0F;
  bool skip = false;
  bool inside_scroll = false;
};

struct PlanEntry {
  bool window = false;
  std::uint32_t node = 0;
  std::optional<std::size_t> set_size;
  std::uint32_t parent = 0;
  NodeOffset offset;
  NodeId id = a11y::kWindowId;
  std::uint64_t fingerprint = 0;
  a11y::Role role = a11y::Role::Window;
};

struct ScrollContainer {
  std::uint32_t node = 0;
  NodeOffset offset;
  std::uint32_t entry = 0;  // its index among the plan's entries
};

struct A11yPlan {
  std::vector<PlanEntry> entries;
  std::vector<std::pair<std::uint32_t, NodeId>> edges;  // (parent entry, child id), arena order
  std::vector<ScrollContainer> scroll_containers;
  NodeId focus = a11y::kWindowId;
};

// What makes the tree differ from one frame to the next, cheaply compared.
struct FrameSignature {
  std::uint64_t commits = 0;
  std::uint64_t scroll = 0;
  std::uint64_t focus = 0;
  std::uint64_t title = 0;
  std::uint64_t tooltip = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scale = 0;
  friend bool operator==(const FrameSignature&, const FrameSignature&) = default;
};

struct CachedNode {
  a11y::Node node;
  std::uint64_t fingerprint = 0;
  std::uint32_t generation = 0;
};

// The accessibility state of a window, held once the platform asked for its tree.
struct A11yCache {
  std::string window_name;
  std::optional<FrameSignature> last_signature;
  bool forced = true;
  std::unordered_map<NodeId, CachedNode> nodes;
  std::uint32_t generation = 0;
  std::vector<ScrollContainer> scroll_containers;
  // The last full-path plan's ids and fingerprints in entry order: while the next plan lists the
  // same ids, entries are compared by position and the node cache is looked up only for what
  // is rebuilt.
  std::vector<NodeId> plan_ids;
  std::vector<std::uint64_t> plan_fingerprints;
  bool structure_changed = false;
  bool geometry_changed = false;
  // The facts of the last full-path plan's elements, by the arena index of that plan, and for
  // each node of the arena of `facts_generation` the facts it may take over (`kNoFacts`: read
  // its element). A commit maps them onto its new arena; anything else that renews the arena
  // leaves the generations apart, and the next plan reads every element.
  std::vector<ElementFacts> facts;
  std::vector<std::uint32_t> facts_of;
  std::uint64_t facts_generation = ~std::uint64_t{0};
};

}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_text {

// One laid-out line of a text as the accessibility tree gives it.
struct Line {
  std::vector<std::uint8_t> char_lengths;
  std::vector<float> char_positions;  // points from the line's left edge
  std::vector<float> char_widths;
  std::vector<std::uint8_t> word_starts;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F;  // window points, before scrolling
};

// One grapheme of a laid-out line: its bytes [start, end), advance in device pixels and whether
// it begins a word.
struct Grapheme {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float advance = 0.0F;
  bool word_start = false;
};
struct LaidLine {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float x = 0.0F;  // device pixels from the text's left edge
  float top = 0.0F;
  float bottom = 0.0F;
  std::vector<Grapheme> graphemes;
};

// The lines of a laid-out text of `length` bytes whose origin is (x, y) points.
std::vector<Line> lines(const std::vector<LaidLine>& laid, std::size_t length, float x, float y, float scale);
// The byte of character `character` of line `line`; none past the lines.
std::optional<std::size_t> byte_at(const std::vector<Line>& lines, std::size_t line, std::size_t character);
// The (line, character) of a byte; none without lines.
std::optional<std::pair<std::size_t, std::size_t>> position(const std::vector<Line>& lines, std::size_t byte);

}  // namespace kivra::runtime::a11y_text

namespace kivra::runtime::a11y_node {

inline constexpr std::size_t kNameLimit = 400;
// Appends the trimmed contribution after one space, never past 400 bytes nor inside a character.
void push_words(std::string& collected, std::string_view contribution);

}  // namespace kivra::runtime::a11y_node
