#pragma once
// The memoised view results a window keeps between builds: per memo key the subtree built under
// it, the layout reads made while building it, the memo keys nested in it, its virtual-list row
// and the generation that last used it; and, per built subtree, where the last commit's list holds
// its nodes. A build reaches the cache through the scope `enter` opens on the building thread.

#include <any>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivra/memo/flattened.hpp"
#include "kivra/memo/memo.hpp"

namespace kivra::memo {

using Rect = std::array<float, 4>;
struct Environment;
class Guard;

// One read a memoised subtree made while it was built. Floats compare by IEEE equality, so a
// read that saw a NaN never equals another.
struct Read {
  std::uint8_t kind = 0;  // 0 plain, 1 layout read, 2 layout read through a mapping, 3 rectangles
  std::string key;
  std::optional<Rect> rect;
  // Kind 2: the mapping, either two numbers or a shared function compared by identity.
  std::optional<std::array<float, 2>> numbers;
  std::shared_ptr<const void> function;
  // Kind 3.
  std::shared_ptr<const std::vector<Rect>> rects;
  friend bool operator==(const Read& a, const Read& b);
};

struct Entry {
  std::shared_ptr<const Built> built;
  std::shared_ptr<Shared> shared;
  std::vector<Read> reads;
  std::vector<std::string> nested;
  std::uint64_t row_tag = 0;
  std::uint64_t stamp = 0;
};

// The word reads and the fold the text hash and the text compare below are made of.
namespace text_words {
inline std::uint64_t word(const char* at) {
  std::uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}
inline std::uint32_t half(const char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
// Low XOR high half of the product with an odd constant: every input bit reaches the low bits
// the tables index by.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
}  // namespace text_words

// A fixed-seed hash: nothing in the cache is seeded per process. Eight bytes a step, the last few
// read as two overlapping words: a build hashes its keys by the page, and keys are short, so it is
// inline where it is used, as a call would cost a good part of a short key's hash.
[[gnu::always_inline]] inline std::uint64_t hash_text(std::string_view text, std::uint64_t seed = 0) {
  constexpr std::uint64_t mix = 0x9E3779B97F4A7C15ULL;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = seed ^ mix ^ (n * 0xFF51AFD7ED558CCDULL);
  for (; n > 8; n -= 8, p += 8) h = text_words::fold(h ^ text_words::word(p), mix);
  std::uint64_t tail = 0;
  if (n >= 4) {
    tail = text_words::half(p) | (std::uint64_t{text_words::half(p + n - 4)} << 32);
  } else if (n > 0) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[at])); };
    tail = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  }
  return text_words::fold(h ^ tail, mix ^ 0xC2B2AE3D27D4EB4FULL);
}

// Whether two texts hold the same bytes. Memo keys and element keys are mostly shorter than two
// words, and a call to compare a handful of bytes costs more than the compare: up to 16 bytes are
// compared in place, as two words (or half-words) that overlap when the length is not a multiple.
bool same_long_text(const char* a, const char* b, std::size_t n);
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (b.size() != n) return false;
  const char* p = a.data();
  const char* q = b.data();
  using text_words::half;
  using text_words::word;
  if (n >= 8) {
    if (n > 16) return same_long_text(p, q, n);
    return word(p) == word(q) && word(p + n - 8) == word(q + n - 8);
  }
  if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
  // One to three bytes: the first, middle and last cover them all.
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

// What the memo cache's two tables share: their items side by side, in the order they came,
// walked in that order. Each table finds an item through a table of positions of its own.
template <class Item>
class SideBySide {
 public:
  using value_type = Item;
  using iterator = typename std::vector<Item>::iterator;
  using const_iterator = typename std::vector<Item>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 protected:
  std::vector<Item> items_;
};

// The entries by memo key: the entries lie side by side, in the order they came, and an
// open-addressing table of positions (a power of two, at most half full) finds one by its key's
// hash. A build looks every memo up once, so a lookup is one masked probe and a key compare, with
// no division and no node to follow. Inserting may move the entries; erasing goes by predicate,
// all at once.
class EntryTable : public SideBySide<std::pair<std::string, Entry>> {
 public:
  // The entry after the one `find` last gave, when it holds `key`, else null; a build that
  // repeats the last one meets its memos in the order they were recorded, and then never hashes
  // a key. Compared in place, and taken as the last one found.
  [[gnu::always_inline]] value_type* predicted(std::string_view key) {
    if (next_ < items_.size() && same_text(items_[next_].first, key)) return &items_[next_++];
    return nullptr;
  }
  // The predicted entry first, then the table.
  [[gnu::always_inline]] iterator find(std::string_view key) {
    if (value_type* hit = predicted(key)) return begin() + (hit - items_.data());
    return find_by_hash(key);
  }
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The entry under `key`; stops the program when there is none.
  const Entry& at(std::string_view key) const;
  // The entry under `key`, made empty when missing; true when it was made.
  std::pair<iterator, bool> try_emplace(std::string_view key);
  std::pair<iterator, bool> emplace(std::string_view key, Entry entry);
  // Drops every entry `drop` is true for, keeping the others in their order; gives how many went.
  std::size_t erase_if(const std::function<bool(const value_type&)>& drop);
  void clear();

 private:
  // The slot of `key`: the one holding it, or the empty one where it would go.
  std::size_t probe(std::string_view key, std::uint64_t hash) const;
  iterator find_by_hash(std::string_view key);
  void rehash(std::size_t slot_count);

  std::vector<std::uint64_t> hashes_;  // per entry, its key's hash
  std::vector<std::uint32_t> slots_;   // per slot, 1 + the entry's position, or 0 when empty
  // The position after the entry `find` last gave: a build looks its memos up in the order they
  // were recorded, so `find` compares this one's key before it hashes.
  std::size_t next_ = 0;
};

// The flattened memos by memo key: side by side in the order they were recorded, which is tree
// order, and found through an open-addressing table of positions (a power of two, at most half
// full) indexed by the top bits of the key's multiplicative hash. A flattening looks up every
// memo it meets, so a lookup is a multiply, a shift and a key compare, with no division, and the
// entries of rows met one after the other lie one after the other. Inserting may move the
// entries; erasing goes by predicate, all at once.
class FlattenedTable : public SideBySide<std::pair<std::uint64_t, runtime::memo_reuse::FlattenedMemo>> {
 public:
  iterator find(std::uint64_t key) {
    if (items_.empty()) return end();
    const std::uint32_t held = slots_[probe(key)];
    return held == 0 ? end() : begin() + (held - 1);
  }
  const_iterator find(std::uint64_t key) const {
    if (items_.empty()) return end();
    const std::uint32_t held = slots_[probe(key)];
    return held == 0 ? end() : begin() + (held - 1);
  }
  bool contains(std::uint64_t key) const { return find(key) != end(); }
  // The memo under `key`; stops the program when there is none.
  const runtime::memo_reuse::FlattenedMemo& at(std::uint64_t key) const;
  // The memo under `key`, made empty when missing; true when it was made.
  std::pair<iterator, bool> try_emplace(std::uint64_t key);
  runtime::memo_reuse::FlattenedMemo& operator[](std::uint64_t key) { return try_emplace(key).first->second; }
  // Drops every memo `drop` is true for, keeping the others in their order; `drop` may change
  // the memos it keeps. Gives how many went.
  template <class Drop>
  std::size_t erase_if(Drop&& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (drop(items_[i])) continue;
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
    const std::size_t gone = items_.size() - kept;
    if (gone != 0) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
      rehash(slots_.size());
    }
    return gone;
  }
  void clear();

 private:
  // The slot of `key`: the one holding it, or the empty one where it would go.
  std::size_t probe(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);;
         slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == 0 || items_[held - 1].first == key) return slot;
    }
  }
  void rehash(std::size_t slot_count);

  std::vector<std::uint32_t> slots_;  // per slot, 1 + the memo's position, or 0 when empty
  unsigned shift_ = 64;               // 64 less the slot count's bits
};

class MemoCache {
 public:
  // Not marked noexcept on purpose: the standard library then keeps each key's hash beside it, so
  // a lookup compares stored hashes as it walks a bucket instead of hashing every key it passes.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return static_cast<std::size_t>(hash_text(text)); }
  };
  using Entries = EntryTable;

  std::uint64_t generation() const { return generation_; }
  std::uint64_t clears() const { return clears_; }
  std::uint64_t entries() const { return entries_map.size(); }
  // Drops every entry and flattened memo; the generation is kept.
  void clear();
  // Drops the entries the build of `generation` did not stamp, and the flattened memos of the
  // subtrees that went with them.
  void keep_since(std::uint64_t generation);
  // Stamps `entry`, one of this cache's, with `generation`. The cache counts the entries stamped
  // with the newest generation, so that pruning after a build that used every entry walks none.
  void stamp(Entry& entry, std::uint64_t generation) {
    if (entry.stamp == generation) return;
    entry.stamp = generation;
    if (stamped_generation_ != generation) {
      stamped_generation_ = generation;
      stamped_ = 0;
    }
    ++stamped_;
  }
  // Follows a compaction of the node arena: `remap` holds each old slot's new index, or
  // `REMOVED` for a node that went.
  static constexpr std::uint32_t REMOVED = 0xFFFFFFFFU;
  void on_prune(std::span<const std::uint32_t> remap);

  Entries entries_map;
  // Plain values of one build, emptied when the next begins.
  std::unordered_map<std::string, std::any, TextHash, std::equal_to<>> build_values;
  std::vector<std::pair<std::string, std::uint64_t>> keep_work;

  // The memoised subtrees of the committed list by memo key, and how far the next flattening may
  // match old positions.
  FlattenedTable flattened;
  std::size_t matchable = 0;
  // The buffers one flattening fills, handed back by each commit to be filled again.
  std::vector<runtime::memo_reuse::PendingFlat> pending_buffer;
  std::vector<runtime::memo_reuse::ReusedSpan> spans_buffer;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_buffer;

  // Turns one commit's bookkeeping into the table the next flattening consults: entries inside
  // a reused span follow it, pending records become entries, and everything else goes. `id_at`
  // reads the id of a position of the committed list.
  void commit_flattened(const std::function<kivra_motion::props::NodeId(std::size_t)>& id_at, std::size_t matchable,
                        std::vector<runtime::memo_reuse::PendingFlat>* pending,
                        std::vector<runtime::memo_reuse::ReusedSpan>& spans,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

 private:
  friend Guard enter(MemoCache cache, const Environment& environment);
  std::vector<std::size_t> span_order_;
  std::uint64_t generation_ = 0;
  // How many entries `stamp` gave `stamped_generation_`; an entry stamped otherwise is not
  // counted, so the count never exceeds the entries that carry that generation.
  std::uint64_t stamped_generation_ = 0;
  std::size_t stamped_ = 0;
  std::uint64_t clears_ = 0;
};

// How a build checks a memoised subtree's recorded layout reads before it reuses the subtree:
// `holds` tells whether a read would observe now what it recorded, and `remake` makes it again in
// this build, so that the build depends on the box as the subtree's builder did. Whoever runs the
// build fills it in; without it, a subtree that read anything is built again.
struct ReadCheck {
  bool (*holds)(const Read& read) = nullptr;
  void (*remake)(const Read& read) = nullptr;
};

// What a build's memoised subtrees depend on beyond their own reads: the selector (0 or 1) picks
// the first or second of each pair of values. `reads` is how their reads are checked; it is no
// part of the hash.
struct Environment {
  std::uint8_t selector = 0;
  std::array<std::array<std::uint8_t, 16>, 4> values{};
  std::uint8_t flags = 0;
  bool blends_srgb = false;
  std::optional<std::string> text;
  std::uint64_t scroll_bars = 0;  // none is 0
  float scale = 1.0F;
  float titlebar_inset = 0.0F;
  ReadCheck reads;
};
std::uint64_t environment_hash(const Environment& environment);

// An open memo scope; `finish` gives the cache back. Dropped unfinished (the build unwound), it
// discards the cache with the scope.
class [[nodiscard]] Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  Guard& operator=(Guard&&) = delete;
  ~Guard();
  MemoCache finish();

 private:
  friend Guard enter(MemoCache cache, const Environment& environment);
  bool armed_ = false;
};

// Opens a scope for one build over `cache`, starting its next generation.
Guard enter(MemoCache cache, const Environment& environment);
// Keeps the entries a partial rebuild will not touch (row tag 0, or a row in `kept`, and what
// nests in them), then enters.
Guard enter_partial(MemoCache cache, const std::unordered_set<std::uint64_t>& kept, const Environment& environment);
void keep_nested_rows(MemoCache& cache, std::vector<std::pair<std::string, std::uint64_t>>& work,
                      std::uint64_t generation);

// The innermost open scope's state, for the memo builder of the element tree; null outside every
// scope.
struct Scope {
  MemoCache cache;
  std::vector<std::vector<Read>> reads;
  // Per open memo builder, the memo keys built or reused inside it.
  std::vector<std::vector<std::string>> nested;
  std::uint64_t environment_hash = 0;
  std::uint64_t row_tag = 0;
  float scale = 1.0F;
  ReadCheck read_check;
  // Records each read in the top read list unless an equal one is there.
  void note(std::span<const Read> reads);
};
// The innermost open scope, kept beside the thread's list of scopes by `enter`, `finish` and
// `Guard`: a plain thread-local is read in place, without the check a thread-local with a
// destructor costs, and every memo a build meets reads it.
extern constinit thread_local Scope* innermost_scope;
inline Scope* current_scope() { return innermost_scope; }

void read_layout(std::string_view key, std::optional<Rect> observed);
void read_layout_with(std::string_view key, std::optional<std::array<float, 2>> numbers,
                      std::shared_ptr<const void> function, std::optional<Rect> observed);
// The tag of a virtual-list row; never 0.
std::uint64_t virtual_row_tag(std::string_view list_key, std::string_view row_key);
// Runs `build` with the innermost scope's row tag set to `tag`.
void in_virtual_row(std::uint64_t tag, const std::function<void()>& build);

namespace snapshot {
// A frame of values widgets keep for one rebuild, by value type and key.
class [[nodiscard]] Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};
Guard enter();
std::uint32_t depth();
// The value of type `type` under `key` in the top frame, made by `make` when missing; none
// without a frame.
std::shared_ptr<void> get_or_insert(std::type_index type, std::string_view key,
                                    const std::function<std::shared_ptr<void>()>& make);
template <class T, class Make>
std::shared_ptr<T> value(std::string_view key, Make make) {
  return std::static_pointer_cast<T>(
      get_or_insert(typeid(T), key, [&]() -> std::shared_ptr<void> { return std::make_shared<T>(make()); }));
}
}  // namespace snapshot

}  // namespace kivra::memo
