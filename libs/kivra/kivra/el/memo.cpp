#include "kivra/el/memo.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kivra/memo/cache.hpp"

namespace kivra::el {

namespace {

// Ids of built subtrees: a rebuilt subtree gets a new one, so that its old flattened nodes are
// never taken for it.
std::uint64_t next_subtree_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Stamps the entries nested in a reused one, so that they survive this build's pruning too.
[[gnu::noinline]] void stamp_nested(memo::MemoCache& cache, const memo::Entry& entry, std::uint64_t generation) {
  std::vector<const std::string*> work;
  for (const std::string& key : entry.nested) work.push_back(&key);
  while (!work.empty()) {
    const std::string* key = work.back();
    work.pop_back();
    const auto found = cache.entries_map.find(*key);
    if (found == cache.entries_map.end() || found->second.stamp == generation) continue;
    cache.stamp(found->second, generation);
    for (const std::string& nested : found->second.nested) work.push_back(&nested);
  }
}

// What a reused memo leaves beyond its own stamp: the entries nested in it are stamped, and an
// enclosing memo notes it among its nested keys. Out of line: a page's rows mostly have neither.
[[gnu::noinline]] void note_reused(memo::Scope& scope, const memo::Entry& entry, std::string_view key,
                                   std::uint64_t generation) {
  if (!entry.nested.empty()) stamp_nested(scope.cache, entry, generation);
  if (!scope.nested.empty()) scope.nested.back().emplace_back(key);
}

// Whether a subtree's recorded reads would observe now what they did when it was built; when
// they would, they are made again in this build, which depends on those boxes as the builder did.
// Only plain layout reads can be checked: a subtree with any other read is built again.
[[gnu::noinline]] bool reads_hold(const memo::Scope& scope, const std::vector<memo::Read>& reads) {
  const memo::ReadCheck& check = scope.read_check;
  if (check.holds == nullptr || check.remake == nullptr) return false;
  for (const memo::Read& read : reads) {
    if (read.kind != 1 || !check.holds(read)) return false;
  }
  for (const memo::Read& read : reads) check.remake(read);
  return true;
}

// The reused subtree as it was recorded, made in place in the caller's result: an element is
// large, and every reused memo would otherwise pay for moving it once more.
El reused(const memo::Entry& entry) {
  El out(*entry.built->element, CopyAsBytes{});
  // The recorded element holds the shared children already: only another list is set.
  if (out.memo_shared != entry.shared) out.memo_shared = entry.shared;
  out.memo_built = entry.built;
  return out;
}

// Builds the subtree under `key` and records it in the scope's cache. Out of line, so that a
// reused memo, by far the most common, does not set up this path's frame.
[[gnu::noinline]] El build_and_record(memo::Scope* scope, std::string_view key, const std::function<El()>& build) {
  const std::uint64_t generation = scope->cache.generation();
  scope->reads.emplace_back();
  scope->nested.emplace_back();
  struct Pop {
    memo::Scope* scope;
    bool done = false;
    ~Pop() {
      if (done) return;
      scope->reads.pop_back();
      scope->nested.pop_back();
    }
  } pop{scope};
  El built = build();
  // The view may have built the scope's cache over again in a nested scope: look it up afresh.
  scope = memo::current_scope();
  std::vector<memo::Read> reads = std::move(scope->reads.back());
  std::vector<std::string> nested = std::move(scope->nested.back());
  scope->reads.pop_back();
  scope->nested.pop_back();
  pop.done = true;
  // An outer memo depends on what its inner ones read.
  scope->note(reads);
  if (built.memo_shared) std::move(built).expand_memo();
  auto shared = std::make_shared<memo::Shared>();
  shared->children = std::move(built.kids);
  built.kids.clear();
  shared->flags = built.needs_measure ? 1U : 0U;
  auto record = std::make_shared<memo::Built>();
  record->turn = generation;
  record->hash = scope->environment_hash;
  record->record = true;
  record->key = next_subtree_id();
  // The recorded element holds the shared children as the reused one will, so that the commit
  // can tell a reused subtree from a rebuilt one and take its flattened nodes over. The record
  // owns them; every element of this memo holds the record (the recorded one lives in it) and
  // only borrows them, so that handing an element back counts one part instead of two.
  record->shared = shared;
  built.memo_shared = Rc<memo::Shared>(Rc<memo::Shared>(), shared.get());
  record->element = std::make_shared<const El>(built);
  // Stamped through the cache, which counts the entries each build used: one that replaces an
  // entry keeps that entry's stamp first, so that the count holds.
  memo::Entry entry{record, std::move(shared), std::move(reads), std::move(nested), scope->row_tag, 0};
  const auto [at, fresh] = scope->cache.entries_map.try_emplace(key);
  entry.stamp = fresh ? 0 : at->second.stamp;
  at->second = std::move(entry);
  scope->cache.stamp(at->second, generation);
  if (!scope->nested.empty()) scope->nested.back().emplace_back(key);
  built.memo_built = std::move(record);
  return built;
}

// Whether the entry's subtree may be handed back as it was built, its reads aside: it was built
// in this environment and is still held.
bool current(const memo::Scope& scope, const memo::Entry& entry) {
  const memo::Built* built = entry.built.get();
  return built != nullptr && built->element && built->hash == scope.environment_hash;
}

// A memo in every case but the common one, the predicted entry handed back as it is: outside a
// scope it just builds; otherwise it looks the key up unless `entry` is its entry, checks the
// reads, stamps what nests in it and notes it in an enclosing memo, or builds and records it.
[[gnu::noinline]] El memo_at(memo::Scope* scope, std::string_view key, const std::function<El()>& build,
                             memo::Entry* entry) {
  if (scope == nullptr) return build();
  memo::MemoCache& cache = scope->cache;
  if (entry == nullptr) {
    if (const auto found = cache.entries_map.find(key); found != cache.entries_map.end()) entry = &found->second;
  }
  if (entry != nullptr && current(*scope, *entry) && (entry->reads.empty() || reads_hold(*scope, entry->reads))) {
    const std::uint64_t generation = cache.generation();
    cache.stamp(*entry, generation);
    if (!entry->nested.empty() || !scope->nested.empty()) note_reused(*scope, *entry, key, generation);
    return reused(*entry);
  }
  return build_and_record(scope, key, build);
}

}  // namespace

El memo(std::string_view key, const std::function<El()>& build) {
  // A page of unchanged rows meets its memos in the order they were recorded, each with nothing
  // read, nothing nested and no enclosing memo: such a row costs a compare of its key, a stamp
  // and the copy of its element.
  memo::Scope* scope = memo::current_scope();
  if (scope != nullptr) {
    if (auto* predicted = scope->cache.entries_map.predicted(key)) {
      memo::Entry& entry = predicted->second;
      if (current(*scope, entry) && entry.reads.empty() && entry.nested.empty() && scope->nested.empty()) {
        scope->cache.stamp(entry, scope->cache.generation());
        return reused(entry);
      }
      return memo_at(scope, key, build, &entry);
    }
  }
  return memo_at(scope, key, build, nullptr);
}

}  // namespace kivra::el
