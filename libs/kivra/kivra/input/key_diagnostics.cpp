#include "kivra/input/key_diagnostics.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kivra/el/el.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/memo/memo.hpp"

namespace kivra::input::key_diagnostics {

namespace {

// The memo cache's key hash: a fixed seed, so that the order of long sibling lists repeats from
// run to run, and a word at a time, as a page of rows hashes every row's key each turn.
[[gnu::always_inline]] inline std::uint64_t key_hash(std::string_view key) { return memo::hash_text(key); }

// The sibling list of an element: a memo's children, then its own.
template <class F>
void for_each_sibling(const el::El& parent, F&& f) {
  if (parent.memo_shared) {
    for (const el::El& kid : parent.memo_shared->children) f(kid);
  }
  for (const el::El& kid : parent.kids) f(kid);
}

// Key hashes in a table at most half full. Slot value 0 marks an empty slot, so a hash of 0 is
// counted apart.
class HashSet {
 public:
  HashSet(std::vector<std::uint64_t>& table, std::size_t most)
      : bits_(std::bit_width(most * 2 - 1)), mask_((std::size_t{1} << bits_) - 1) {
    table.assign(mask_ + 1, 0);
    slots_ = table.data();
  }
  // Whether `h` was not in the set before.
  [[gnu::always_inline]] bool add(std::uint64_t h) {
    if (h == 0) return !std::exchange(zero_, true);
    for (std::size_t at = (h * 0x9E3779B97F4A7C15ULL) >> (64 - bits_);; at = (at + 1) & mask_) {
      if (slots_[at] == 0) {
        slots_[at] = h;
        return true;
      }
      if (slots_[at] == h) return false;
    }
  }

 private:
  int bits_;
  std::size_t mask_;
  std::uint64_t* slots_ = nullptr;
  bool zero_ = false;
};

// Whether the keyed siblings' hashes all differ, through a table: a long list (a page of rows) is
// checked in one pass, where sorting its hashes took a few times as long. `most` bounds the keyed
// siblings; their hashes are written to `order` as they come, which has room for `most`, and
// `count` says how many there were.
bool hashes_distinct(std::vector<std::uint64_t>& table, const el::El& parent, std::size_t most, std::uint64_t* order,
                     std::size_t& count) {
  HashSet set(table, most);
  std::uint64_t* out = order;
  // The loops are written out, with the step inline, as the table's probe is the whole cost.
  const auto add = [&](const el::El& kid) {
    if (!kid.key_text) return true;
    *out = key_hash(*kid.key_text);
    return set.add(*out++);
  };
  if (parent.memo_shared) {
    for (const el::El& kid : parent.memo_shared->children) {
      if (!add(kid)) return false;
    }
  }
  for (const el::El& kid : parent.kids) {
    if (!add(kid)) return false;
  }
  count = static_cast<std::size_t>(out - order);
  return true;
}

// The long sibling lists the check passed last, each as its keyed siblings' hashes in order. A
// view built again mostly repeats its lists, rows handed back by memos and all, and a list whose
// keyed siblings hash, in order, as those of a passed one has hashes that all differ, so its keys
// do too: it is compared hash by hash, without the table a full check fills. A list that changes
// every turn pays only for keeping its hashes. The lists are this thread's, as the checks are; the
// one used longest ago makes room for a new one.
class PassedLists {
 public:
  bool holds(const el::El& parent, std::size_t siblings) {
    ++clock_;
    for (List& list : lists_) {
      if (!list.passed || list.siblings != siblings || !same_hashes(list, parent)) continue;
      list.used = clock_;
      return true;
    }
    return false;
  }

  // Room for the hashes of a list of `siblings` about to be checked in full; `keep` marks the
  // `count` written there as a passed list's.
  std::uint64_t* start(std::size_t siblings) {
    if (lists_.size() < kLists) {
      filling_ = &lists_.emplace_back();
    } else {
      filling_ = &*std::ranges::min_element(lists_, {}, &List::used);
    }
    filling_->passed = false;
    filling_->siblings = siblings;
    filling_->used = clock_;
    // Grown only: a list checked again writes over the hashes it left.
    if (filling_->room.size() < siblings) filling_->room.resize(siblings);
    return filling_->room.data();
  }
  void keep(std::size_t count) {
    filling_->passed = true;
    filling_->count = count;
  }

 private:
  static constexpr std::size_t kLists = 8;
  struct List {
    std::vector<std::uint64_t> room;  // the first `count` are the hashes
    std::size_t count = 0;
    std::size_t siblings = 0;
    std::uint64_t used = 0;
    bool passed = false;
  };

  // The loops are written out: the compare is the whole cost of a repeated list, and a call per
  // sibling through a visitor would add a good part of it.
  static bool same_hashes(const List& list, const el::El& parent) {
    const std::uint64_t* next = list.room.data();
    const std::uint64_t* const end = next + list.count;
    if (parent.memo_shared) {
      for (const el::El& kid : parent.memo_shared->children) {
        if (kid.key_text && (next == end || key_hash(*kid.key_text) != *next++)) return false;
      }
    }
    for (const el::El& kid : parent.kids) {
      if (kid.key_text && (next == end || key_hash(*kid.key_text) != *next++)) return false;
    }
    return next == end;
  }

  std::vector<List> lists_;
  List* filling_ = nullptr;
  std::uint64_t clock_ = 0;
};

bool siblings_unique(std::vector<std::uint64_t>& scratch, const el::El& parent) {
  // A long list goes to the table sized by its length, without a pass to count its keyed
  // siblings first: the table is then at most half full all the same.
  const std::size_t siblings = parent.kids.size() + (parent.memo_shared ? parent.memo_shared->children.size() : 0);
  if (siblings > 20) {
    thread_local PassedLists passed;
    if (passed.holds(parent, siblings)) return true;
    std::size_t count = 0;
    if (!hashes_distinct(scratch, parent, siblings, passed.start(siblings), count)) return false;
    passed.keep(count);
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
