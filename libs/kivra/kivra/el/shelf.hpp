#pragma once
// Blocks of one size kept for reuse on the thread that let them go. A view builds its element
// parts afresh every turn while the committed tree still holds last turn's, which it lets go
// right after: shelved, last turn's blocks make this turn's parts without asking the allocator.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivra/render/rc.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIVRA_SHELF_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KIVRA_SHELF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KIVRA_SHELF_POISON(p, n) ((void)(p), (void)(n))
#define KIVRA_SHELF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kivra::el::shelf {

template <std::size_t Size>
class Shelf {
  static_assert(Size >= sizeof(void*));

 public:
  // At most this many bytes wait on one thread's shelf of one size; the rest go back at once.
  static constexpr std::size_t kBytes = std::size_t{4} << 20;

  static void* take() {
    Kept& kept = kept_;
    if (kept.top != nullptr) {
      Block* block = kept.top;
      KIVRA_SHELF_UNPOISON(block, Size);
      kept.top = block->next;
      --kept.count;
      // A turn takes its parts one after another, each block long out of the cache: the next
      // one's lines are fetched while the caller fills this one.
      if (kept.top != nullptr) {
        for (std::size_t at = 0; at < Size; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(kept.top) + at, 1);
      }
      return block;
    }
    return ::operator new(Size);
  }

  static void give(void* p) noexcept {
    Kept& kept = kept_;
    if (kept.gone || kept.count >= kBytes / Size) {
      ::operator delete(p, Size);
      return;
    }
    if (kept.count == 0 && !kept.watched) watch_thread_end();
    auto* block = ::new (p) Block{kept.top};
    kept.top = block;
    ++kept.count;
    // Under the address sanitizer a use after release still shows as one.
    KIVRA_SHELF_POISON(block, Size);
  }

  // Blocks now waiting on this thread's shelf.
  static std::size_t kept() { return kept_.count; }

 private:
  struct Block {
    Block* next;
  };
  // Trivially destructible, so that reaching it costs no more than a thread-local address: the
  // reaper below gives its blocks back when the thread ends.
  struct Kept {
    Block* top = nullptr;
    std::size_t count = 0;
    bool watched = false;  // the reaper is in place
    bool gone = false;     // the thread is ending: a part released now goes straight back
  };
  struct Reaper {
    ~Reaper() {
      Kept& kept = kept_;
      kept.gone = true;
      while (kept.top != nullptr) {
        Block* block = kept.top;
        KIVRA_SHELF_UNPOISON(block, Size);
        kept.top = block->next;
        ::operator delete(block, Size);
      }
      kept.count = 0;
    }
  };
  static void watch_thread_end() {
    static thread_local Reaper reaper;
    (void)reaper;
    kept_.watched = true;
  }
  static inline constinit thread_local Kept kept_;
};

// Emptied lists of a few items kept for reuse on the thread that let them go. A view builds its
// child lists afresh every turn, and flattening lets last turn's go just before: kept, their
// buffers take this turn's first children without asking the allocator.
template <class T>
class ListShelf {
 public:
  static constexpr std::size_t kMostItems = 8;  // a longer list goes back to the allocator
  static constexpr std::size_t kLists = 1024;
  static constexpr std::size_t kBytes = std::size_t{4} << 20;
  static constexpr std::size_t kLooks = 8;  // kept buffers `reserve` looks at for one with room

  // Gives `list` a kept buffer when it has none.
  static void take(std::vector<T>& list) noexcept {
    if (list.capacity() != 0) return;
    Kept& kept = kept_;
    if (kept.count == 0) return;
    std::vector<T>& from = kept.lists[--kept.count];
    kept.bytes -= from.capacity() * sizeof(T);
    list.swap(from);
  }

  // Gives `list` room for `n` items: a kept buffer that has it when one of the last few kept
  // does and `list` has none, else its own.
  static void reserve(std::vector<T>& list, std::size_t n) {
    if (list.capacity() == 0) {
      Kept& kept = kept_;
      const std::size_t lowest = kept.count > kLooks ? kept.count - kLooks : 0;
      for (std::size_t at = kept.count; at > lowest; --at) {
        std::vector<T>& from = kept.lists[at - 1];
        if (from.capacity() < n) continue;
        kept.bytes -= from.capacity() * sizeof(T);
        list.swap(from);
        from.swap(kept.lists[--kept.count]);  // the top's buffer fills the slot
        return;
      }
    }
    list.reserve(n);
  }

  // Empties `list`; its buffer waits on the shelf when there is room, else stays with `list`.
  static void keep(std::vector<T>& list) noexcept {
    list.clear();
    const std::size_t capacity = list.capacity();
    Kept& kept = kept_;
    if (capacity == 0 || capacity > kMostItems || kept.gone || kept.count == kLists ||
        kept.bytes + capacity * sizeof(T) > kBytes) {
      return;
    }
    if (kept.lists == nullptr) {
      kept.lists = new (std::nothrow) std::vector<T>[kLists];
      if (kept.lists == nullptr) return;
      static thread_local Reaper reaper;
      (void)reaper;
    }
    kept.lists[kept.count++].swap(list);
    kept.bytes += capacity * sizeof(T);
  }

  // Lists now waiting on this thread's shelf.
  static std::size_t kept() { return kept_.count; }

 private:
  // Trivially destructible like `Shelf`'s; the reaper lets the lists go when the thread ends.
  struct Kept {
    std::vector<T>* lists = nullptr;  // kLists slots, the first `count` holding buffers
    std::size_t count = 0;
    std::size_t bytes = 0;
    bool gone = false;
  };
  struct Reaper {
    ~Reaper() {
      Kept& kept = kept_;
      kept.gone = true;
      kept.count = 0;
      kept.bytes = 0;
      delete[] std::exchange(kept.lists, nullptr);
    }
  };
  static inline constinit thread_local Kept kept_;
};

// An allocator for `std::allocate_shared` whose single objects (with their counts) come from a
// shelf; arrays go to the ordinary allocator.
template <class T>
struct Allocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>{}.allocate(n);
    return static_cast<T*>(Shelf<sizeof(T)>::take());
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>{}.deallocate(p, n);
      return;
    }
    Shelf<sizeof(T)>::give(p);
  }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

// `std::make_shared` over the shelf.
template <class T, class... Args>
std::shared_ptr<T> make_shared(Args&&... args) {
  return std::allocate_shared<T>(Allocator<std::remove_cv_t<T>>{}, std::forward<Args>(args)...);
}

// `make_shared<T>()` for a part whose every field has a default of its own: built without first
// being zeroed whole, as value initialisation would do (a slow string store on each of the hundreds
// of parts a view makes a turn). A type with a field left to that zeroing must not come here.
template <class T>
std::shared_ptr<T> make_fresh() {
  return std::allocate_shared_for_overwrite<T>(Allocator<std::remove_cv_t<T>>{});
}

// `kivra::make_mut` over the shelf: the part for writing, made when absent, copied when shared.
// Every part made here has a default for each of its fields (text, focus, visual and handler parts).
template <class T>
T& make_mut(std::shared_ptr<T>& part) {
  return make_mut_with(part, [](const auto&... from) {
    if constexpr (sizeof...(from) == 0) {
      return make_fresh<T>();
    } else {
      return make_shared<T>(from...);
    }
  });
}

}  // namespace kivra::el::shelf
