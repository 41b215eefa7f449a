// A buffer's memory: written in place when nobody else holds it, else moved to a free spare or a
// new backing that takes over only what it lacks, so that no CPU write waits for the GPU.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/panic.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {

std::atomic<std::uint64_t> swap_count{0};

namespace {

constexpr std::size_t LOG_LENGTH = 8;
constexpr std::size_t SPARE_COUNT = 2;

// The only holder is the store itself: no keep list refers to the backing.
bool is_free(const std::shared_ptr<Backing>& backing) { return backing.use_count() == 1; }

void log_write(Store& store, std::uint64_t offset, std::size_t length) {
  store.writes += 1;
  store.log.push_back({store.writes, offset, offset + length});
  if (store.log.size() > LOG_LENGTH) store.log.pop_front();
}

void copy_range(const Backing& from, Backing& to, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  if (end > from.length || end > to.length) base::fatal("a copy past the end of a buffer");
  std::memcpy(to.contents + start, from.contents + start, end - start);
}

}  // namespace

void bump_global_swaps() { swap_count.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t global_swaps() { return swap_count.load(std::memory_order_relaxed); }

bool write_in_place(Store& store, DeviceState& device, std::uint64_t offset, std::span<const std::byte> data) {
  std::unique_lock lock(store.mutex);
  if (!is_free(store.current)) {
    // Completed work may still hold it in a keep list that a poll releases.
    lock.unlock();
    device.poll();
    lock.lock();
    if (!is_free(store.current)) return false;
  }
  if (offset + data.size() > store.current->length) base::fatal("a write past the end of a buffer");
  std::memcpy(store.current->contents + offset, data.data(), data.size());
  log_write(store, offset, data.size());
  return true;
}

void write_by_swap(Store& store, const std::shared_ptr<DeviceState>& device, std::uint64_t offset,
                   std::span<const std::byte> data) {
  const std::uint64_t whole = store.current->length;
  std::shared_ptr<Backing> next;
  std::uint64_t from = 0;
  std::uint64_t to = whole;
  auto spare = std::find_if(store.spares.begin(), store.spares.end(), [](const Store::Spare& s) { return is_free(s.backing); });
  if (spare != store.spares.end()) {
    next = std::move(spare->backing);
    const std::uint64_t stamp = spare->stamp;
    store.spares.erase(spare);
    if (store.log.empty()) {
      if (stamp >= store.writes) to = 0;
    } else if (!(stamp + 1 < store.log.front().number && stamp < store.writes)) {
      // The log covers every write since the spare was current: take over just those ranges.
      from = whole;
      to = 0;
      for (const auto& entry : store.log) {
        if (entry.number <= stamp) continue;
        from = std::min(from, entry.start);
        to = std::max(to, entry.end);
      }
      if (from >= to) from = to = 0;
    }
  } else {
    next = make_backing(device, whole);
  }
  const std::uint64_t end = offset + data.size();
  copy_range(*store.current, *next, from, std::min(offset, to));
  copy_range(*store.current, *next, std::max(end, from), to);
  store.spares.push_back({std::move(store.current), store.writes});
  store.current = std::move(next);
  if (store.spares.size() > SPARE_COUNT) store.spares.pop_front();
  if (end > store.current->length) base::fatal("a write past the end of a buffer");
  std::memcpy(store.current->contents + offset, data.data(), data.size());
  log_write(store, offset, data.size());
  store.swaps += 1;
  bump_global_swaps();
}

}  // namespace kivra::gpu::vk
