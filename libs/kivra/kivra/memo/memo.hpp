#pragma once
// The memo parts of an element: the shared cached children of a memoised subtree and the
// built record that ties it to the turn that built it.

#include <cstdint>
#include <memory>
#include <vector>

namespace kivra::el {
class El;
}

namespace kivra::memo {

struct Shared {
  std::vector<el::El> children;
  std::uint32_t flags = 0;  // ORed into the element when it is expanded
  bool to_check = false;    // keys still to check for duplicates
};

struct Built {
  std::uint64_t turn = 0;
  std::uint64_t hash = 0;
  bool record = false;  // flattening records this memo and takes its nodes over later
  std::uint64_t key = 0;
  std::shared_ptr<const el::El> element;  // as it was built; shares the new element's children
  // The shared children, owned here: the elements of the memo borrow them, and each of them
  // holds this record (the recorded element lives in it).
  std::shared_ptr<Shared> shared;
};

}  // namespace kivra::memo
