#pragma once
// A small open-addressing hash map (linear probing, deletion by backward shift) for the store's
// lookups: one flat array, no node per entry, so a steady state allocates nothing.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivra_motion::store {

template <class K, class V, class Hash>
class FlatMap {
 public:
  V* find(const K& key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const V* find(const K& key) const { return const_cast<FlatMap*>(this)->find(key); }

  void insert_or_assign(const K& key, V value) {
    if ((size_ + 1) * 8 > slots_.size() * 7) grow();
    for (std::size_t i = home(key);; i = next(i)) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{key, value, true};
        ++size_;
        return;
      }
      if (s.key == key) {
        s.value = value;
        return;
      }
    }
  }

  bool erase(const K& key) {
    if (slots_.empty()) return false;
    std::size_t i = home(key);
    for (;; i = next(i)) {
      if (!slots_[i].used) return false;
      if (slots_[i].key == key) break;
    }
    // Shift later entries of the probe run back into the hole so lookups never stop early.
    for (std::size_t j = next(i);; j = next(j)) {
      Slot& s = slots_[j];
      if (!s.used) break;
      const std::size_t h = home(s.key);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i] = s;
      i = j;
    }
    slots_[i].used = false;
    --size_;
    return true;
  }

  // Empties the map and keeps its slots, so that refilling it to the same size allocates nothing.
  void clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s = Slot{};
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    K key{};
    V value{};
    bool used = false;
  };

  std::size_t home(const K& key) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(Hash{}(key)) >> shift_);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    size_ = 0;
    for (const Slot& s : old) {
      if (s.used) insert_or_assign(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace kivra_motion::store
