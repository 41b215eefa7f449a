#pragma once
// Sibling keys must be unique: focus, state handles, motion and node identity all follow them.
// After a view is built its tree is checked; where two siblings share a key the later one is
// renamed so that matching stays correct, and the developer is told once per distinct problem.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::el {
class El;
}

namespace kivra::input::key_diagnostics {

// One rename: the later sibling's new key ("row#dup1") and what was wrong.
struct Duplicate {
  std::string key;
  std::string message;
};

// Whether every sibling list of the tree has unique keys; allocates nothing in the steady state.
bool clean(const el::El& root);
// The recursive check `clean` runs, with a list of key hashes it reuses.
bool subtree_keys_unique(std::vector<std::uint64_t>& scratch, const el::El& element);
// Renames the later holders of repeated sibling keys under the root's own path.
std::vector<Duplicate> repair(el::El& root);
// The same under `path`, for a subtree rebuilt alone.
std::vector<Duplicate> repair_at(el::El& root, std::string_view path);
// The record of a key that rows of the virtual list at `list_path` repeat; the view build hands
// it on as it hands on sibling duplicates.
Duplicate duplicate_row(std::string_view row_key, std::string_view list_path);
// Prints every duplicate not yet printed on this thread to standard error.
void warn_once(const std::vector<Duplicate>& warnings);

}  // namespace kivra::input::key_diagnostics
