#pragma once
// A built node's element, held out of line. Handing a node from one built tree to the next (a
// memoised row taken over, a kept row of a remounted list, an undo) moves a pointer instead of the
// element's several hundred bytes, and the node it leaves behind costs nothing to destroy. The
// blocks come from the thread's shelf, so a steady stream of builds asks the allocator for none.

#include <new>
#include <utility>

#include "kivra/el/el.hpp"
#include "kivra/el/shelf.hpp"

namespace kivra::runtime {

class HeldElement {
 public:
  HeldElement() = default;
  explicit HeldElement(el::El&& e) : held_(make(std::move(e))) {}
  explicit HeldElement(const el::El& e) : held_(make(e)) {}
  HeldElement(const HeldElement& other) : held_(other.held_ != nullptr ? make(*other.held_) : nullptr) {}
  HeldElement(HeldElement&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  HeldElement& operator=(const HeldElement& other) {
    if (this != &other) *this = HeldElement(other);
    return *this;
  }
  HeldElement& operator=(HeldElement&& other) noexcept {
    if (this != &other) {
      let_go(held_);
      held_ = std::exchange(other.held_, nullptr);
    }
    return *this;
  }
  ~HeldElement() { let_go(held_); }
  // Exchanges the two elements: moving into an empty one this way destroys nothing.
  void swap(HeldElement& other) noexcept { std::swap(held_, other.held_); }

  // An element moved away reads as an empty one, and reading never allocates; writing to it makes
  // it anew.
  const el::El& get() const { return held_ != nullptr ? *held_ : empty(); }
  el::El& writable() {
    if (held_ == nullptr) held_ = make(el::El{});
    return *held_;
  }
  bool held() const { return held_ != nullptr; }

 private:
  using Blocks = el::shelf::Shelf<sizeof(el::El)>;
  static_assert(alignof(el::El) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  template <class From>
  static el::El* make(From&& from) {
    void* block = Blocks::take();
    try {
      return ::new (block) el::El(std::forward<From>(from));
    } catch (...) {
      Blocks::give(block);
      throw;
    }
  }
  static void let_go(el::El* e) noexcept {
    if (e == nullptr) return;
    e->~El();
    Blocks::give(e);
  }
  static const el::El& empty() {
    static const el::El none;
    return none;
  }

  el::El* held_ = nullptr;
};

}  // namespace kivra::runtime
