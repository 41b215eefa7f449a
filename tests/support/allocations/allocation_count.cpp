#include "allocations/allocation_count.hpp"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<support::allocations::FreeWatch> g_free_watch{nullptr};

void freeing(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (const auto watch = g_free_watch.load(std::memory_order_acquire)) watch(p, size);
  std::free(p);
}

}  // namespace

namespace support::allocations {

std::uint64_t count() { return g_allocations.load(std::memory_order_relaxed); }

void watch_frees(FreeWatch watch) { g_free_watch.store(watch, std::memory_order_release); }

}  // namespace support::allocations

// Not inlined, so that the compiler does not pair a free with the new expression it was inlined
// into.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { freeing(p, p == nullptr ? 0 : malloc_usable_size(p)); }
[[gnu::noinline]] void operator delete(void* p, std::size_t size) noexcept { freeing(p, size); }
// The other forms go the same way, so that no block allocated by one family is freed by another
// (the sanitizer's own operators would otherwise serve them).
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t size) noexcept { ::operator delete(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
