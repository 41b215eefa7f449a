#include "kivra/input/key_diagnostics.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "kivra/el/el.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/memo/memo.hpp"

namespace kivra::input::key_diagnostics {

namespace {

// The memo cache's key hash: a fixed seed, so that the order of long sibling lists repeats from
// run to run, and a word at a time, as a page of rows hashes every row's key each turn.
std::uint64_t key_hash(std::string_view key) { return memo::hash_text(key); }

// The sibling list of an element: a memo's children, then its own.
template <class F>
void for_each_sibling(const el::El& parent, F&& f) {
  if (parent.memo_shared) {
    for (const el::El& kid : parent.memo_shared->children) f(kid);
  }
  for (const el::El& kid : parent.kids) f(kid);
}

// Whether the keyed siblings' hashes all differ, through a table at most half full: a long list
// (a page of rows) is checked in one pass, where sorting its hashes took a few times as long. Slot
// value 0 marks an empty slot, so a hash of 0 is counted apart. `most` bounds the keyed siblings.
bool hashes_distinct(std::vector<std::uint64_t>& table, const el::El& parent, std::size_t most) {
  const int bits = std::bit_width(most * 2 - 1);
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  table.assign(mask + 1, 0);
  bool zero = false;
  bool distinct = true;
  for_each_sibling(parent, [&](const el::El& kid) {
    if (!distinct || !kid.key_text) return;
    const std::uint64_t h = key_hash(*kid.key_text);
    if (h == 0) {
      distinct = !zero;
      zero = true;
      return;
    }
    for (std::size_t at = (h * 0x9E3779B97F4A7C15ULL) >> (64 - bits);; at = (at + 1) & mask) {
      if (table[at] == 0) {
        table[at] = h;
        return;
      }
      if (table[at] == h) {
        distinct = false;
        return;
      }
    }
  });
  return distinct;
}

// The long sibling lists the check passed last, each with its siblings' keys in order. A view
// built again mostly repeats its lists, rows handed back by memos and all, and a list whose
// siblings have exactly the keys of a passed one, in the same order, holds no repeat either: it is
// compared key by key, which costs a fraction of hashing every key into a fresh table. The lists
// are this thread's, as the checks are; the one used longest ago makes room for a new one.
class PassedLists {
 public:
  bool holds(const el::El& parent, std::size_t siblings) {
    ++clock_;
    for (List& list : lists_) {
      if (list.keys.size() != siblings || !same_keys(list, parent)) continue;
      list.used = clock_;
      return true;
    }
    return false;
  }

  void remember(const el::El& parent, std::size_t siblings) {
    List* slot = nullptr;
    if (lists_.size() < kLists) {
      slot = &lists_.emplace_back();
    } else {
      slot = &*std::ranges::min_element(lists_, {}, &List::used);
    }
    slot->used = clock_;
    slot->keys.clear();
    slot->bytes.clear();
    slot->keys.reserve(siblings);
    for_each_sibling(parent, [&](const el::El& kid) {
      if (!kid.key_text) {
        slot->keys.push_back(Key{0, kKeyless});
        return;
      }
      slot->keys.push_back(Key{static_cast<std::uint32_t>(slot->bytes.size()), static_cast<std::uint32_t>(kid.key_text->size())});
      slot->bytes.append(*kid.key_text);
    });
  }

 private:
  static constexpr std::size_t kLists = 8;
  static constexpr std::uint32_t kKeyless = 0xFFFFFFFFU;
  struct Key {
    std::uint32_t at;    // where its bytes start in `bytes`
    std::uint32_t size;  // kKeyless for a sibling without a key
  };
  struct List {
    std::vector<Key> keys;  // per sibling, in order
    std::string bytes;
    std::uint64_t used = 0;
  };

  static bool same_key(Key held, const char* bytes, const el::El& kid) {
    if (!kid.key_text) return held.size == kKeyless;
    return held.size != kKeyless && memo::same_text(*kid.key_text, std::string_view(bytes + held.at, held.size));
  }

  // The loops are written out: the compare is the whole cost of a repeated list, and a call per
  // sibling through a visitor would double it.
  static bool same_keys(const List& list, const el::El& parent) {
    const Key* key = list.keys.data();
    const char* bytes = list.bytes.data();
    if (parent.memo_shared) {
      for (const el::El& kid : parent.memo_shared->children) {
        if (!same_key(*key++, bytes, kid)) return false;
      }
    }
    for (const el::El& kid : parent.kids) {
      if (!same_key(*key++, bytes, kid)) return false;
    }
    return true;
  }

  std::vector<List> lists_;
  std::uint64_t clock_ = 0;
};

bool siblings_unique(std::vector<std::uint64_t>& scratch, const el::El& parent) {
  // A long list goes to the table sized by its length, without a pass to count its keyed
  // siblings first: the table is then at most half full all the same.
  const std::size_t siblings = parent.kids.size() + (parent.memo_shared ? parent.memo_shared->children.size() : 0);
  if (siblings > 20) {
    thread_local PassedLists passed;
    if (passed.holds(parent, siblings)) return true;
    if (!hashes_distinct(scratch, parent, siblings)) return false;
    passed.remember(parent, siblings);
    return true;
  }
  std::size_t keyed = 0;
  for_each_sibling(parent, [&](const el::El& kid) { keyed += kid.key_text ? 1 : 0; });
  if (keyed <= 1) return true;
  if (keyed > 8) {
    scratch.clear();
    for_each_sibling(parent, [&](const el::El& kid) {
      if (kid.key_text) scratch.push_back(key_hash(*kid.key_text));
    });
    for (std::size_t i = 1; i < scratch.size(); ++i) {
      for (std::size_t j = i; j > 0 && scratch[j - 1] > scratch[j]; --j) std::swap(scratch[j - 1], scratch[j]);
    }
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
  }
  // At most eight pointers: compared pairwise without a table.
  const std::string* found[8];
  std::size_t n = 0;
  for_each_sibling(parent, [&](const el::El& kid) {
    if (kid.key_text && n < 8) found[n++] = &*kid.key_text;
  });
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (*found[i] == *found[j]) return false;
    }
  }
  return true;
}

std::string location_of(const el::El& element) {
#if KIVRA_RECORD_KEY_LOCATIONS
  if (element.key_where) {
    return std::string(element.key_where->file_name()) + ":" + std::to_string(element.key_where->line()) + ":" +
           std::to_string(element.key_where->column());
  }
#else
  (void)element;
#endif
  return "unknown (build with debug assertions for source locations)";
}

std::string child_path(std::string_view parent, const el::El& kid, std::size_t index) {
  std::string out(parent);
  out.push_back('/');
  if (kid.key_text) {
    out.append(*kid.key_text);
  } else {
    out.push_back('#');
    out.append(std::to_string(index));
  }
  return out;
}

bool has_repeat(const el::El& parent) {
  std::unordered_set<std::string_view> seen;
  bool repeated = false;
  for_each_sibling(parent, [&](const el::El& kid) {
    if (kid.key_text && !seen.insert(*kid.key_text).second) repeated = true;
  });
  return repeated;
}

bool any_duplicate(const el::El& element) {
  if (!element.children_keys_exempt && has_repeat(element)) return true;
  bool found = false;
  for_each_sibling(element, [&](const el::El& kid) { found = found || any_duplicate(kid); });
  return found;
}

// A memo element becomes a plain one: its memo's children, then its own.
void expand(el::El& element) { (void)std::move(element).expand_memo(); }

void rename_in(el::El& element, const std::string& path, std::vector<Duplicate>& out) {
  if (element.memo_shared && (element.memo_shared->to_check || has_repeat(element))) expand(element);
  if (!element.children_keys_exempt && has_repeat(element)) {
    std::unordered_set<std::string> before;
    for (const el::El& kid : element.kids) {
      if (kid.key_text) before.insert(*kid.key_text);
    }
    std::unordered_map<std::string, const el::El*> first;
    std::unordered_set<std::string> given;
    for (el::El& kid : element.kids) {
      if (!kid.key_text) continue;
      const auto [at, fresh] = first.emplace(*kid.key_text, &kid);
      if (fresh) continue;
      std::string renamed;
      for (std::uint64_t n = 1;; ++n) {
        renamed = *kid.key_text + "#dup" + std::to_string(n);
        if (!before.contains(renamed) && !given.contains(renamed)) break;
      }
      given.insert(renamed);
      out.push_back(Duplicate{renamed, "duplicate sibling key " + *kid.key_text + " under " + path + ": first at " +
                                           location_of(*at->second) + ", again at " + location_of(kid) +
                                           "; give siblings unique keys"});
      kid.key_text = std::move(renamed);
    }
  }
  std::size_t index = element.memo_shared ? element.memo_shared->children.size() : 0;
  for (el::El& kid : element.kids) {
    rename_in(kid, child_path(path, kid, index), out);
    ++index;
  }
}

}  // namespace

bool subtree_keys_unique(std::vector<std::uint64_t>& scratch, const el::El& element) {
  if (element.memo_shared && element.memo_shared->to_check) return false;
  const bool memo_without_own = element.memo_shared && element.kids.empty();
  if (!element.children_keys_exempt && !memo_without_own && !siblings_unique(scratch, element)) return false;
  for (const el::El& kid : element.kids) {
    // A kid with no list of its own and no memo still to check has nothing to repeat: most rows
    // handed back by a memo are such, and a long page of them is walked every turn.
    if (kid.kids.empty() && !(kid.memo_shared && kid.memo_shared->to_check)) continue;
    if (!subtree_keys_unique(scratch, kid)) return false;
  }
  return true;
}

bool clean(const el::El& root) {
  thread_local std::vector<std::uint64_t> scratch;
  return subtree_keys_unique(scratch, root);
}

std::vector<Duplicate> repair_at(el::El& root, std::string_view path) {
  std::vector<Duplicate> out;
  if (clean(root) || !any_duplicate(root)) return out;
  rename_in(root, std::string(path), out);
  return out;
}

std::vector<Duplicate> repair(el::El& root) { return repair_at(root, root.key_text ? *root.key_text : "#0"); }

Duplicate duplicate_row(std::string_view row_key, std::string_view list_path) {
  std::string message = "duplicate virtual row key ";
  message.append(row_key).append(" under ").append(list_path).append("; give rows unique keys");
  return Duplicate{std::string(row_key), std::move(message)};
}

void warn_once(const std::vector<Duplicate>& warnings) {
  thread_local std::unordered_set<std::string> printed;
  for (const Duplicate& w : warnings) {
    std::string line = "kivra: " + w.message + "; the later one is renamed " + w.key;
    if (!printed.insert(line).second) continue;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace kivra::input::key_diagnostics
