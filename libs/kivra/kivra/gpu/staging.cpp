#include "kivra/gpu/staging.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include "base/panic.hpp"
#include "kivra/gpu/process_state.hpp"

namespace kivra::gpu::staging {

std::atomic<DirectWrite> direct_hook{nullptr};

namespace {

constexpr std::uint64_t SMALLEST_CHUNK = 131072;
constexpr std::uint64_t AUTO_SUBMIT = 16777216;
constexpr std::uint64_t FREE_LARGEST = 1048576;
constexpr std::size_t FREE_MOST = 8;
constexpr std::uint64_t FREE_BYTES = 4194304;

std::uint64_t round_up(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

struct Chunk {
  vk::Buffer buffer;
  std::uint64_t size = 0;
  std::uint64_t cursor = 0;
  std::span<std::byte> view;  // empty until the first write after creation or return
  bool viewed = false;
};

struct BufferCopy {
  vk::Buffer destination;
  std::uint64_t offset;
  vk::Buffer source;
  std::uint64_t source_offset;
  std::uint64_t size;
};
struct TextureRows {
  vk::Texture destination;
  std::uint32_t first_row;
  std::uint32_t rows;
  std::uint32_t bytes_per_row;
  vk::Buffer source;
  std::uint64_t source_offset;
};
using Pending = std::variant<BufferCopy, TextureRows>;

// Chunks on their way back, shared with the mapping callbacks, which never take the belt's lock.
struct Returns {
  std::mutex mutex;
  std::deque<Chunk> chunks;
};

}  // namespace

struct BeltState {
  vk::Device device;
  vk::Queue queue;
  std::mutex mutex;
  std::vector<Chunk> active;
  std::vector<Chunk> free;
  std::vector<Pending> pending;
  std::uint64_t staged = 0;
  std::shared_ptr<Returns> returns = std::make_shared<Returns>();
  std::shared_ptr<std::atomic<std::uint64_t>> lost = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> dirty{false};

  void recall_locked() {
    std::deque<Chunk> back;
    {
      const std::lock_guard lock(returns->mutex);
      back.swap(returns->chunks);
    }
    for (auto& chunk : back) {
      chunk.cursor = 0;
      std::uint64_t kept = chunk.size;
      for (const auto& f : free) kept += f.size;
      if (chunk.size <= FREE_LARGEST && free.size() < FREE_MOST && kept <= FREE_BYTES) {
        free.push_back(std::move(chunk));
      }
    }
  }

  // The chunk a reservation of `n` bytes aligned to `align` goes into, and its start there.
  std::pair<Chunk*, std::uint64_t> claim_locked(std::uint64_t n, std::uint64_t align) {
    for (auto& chunk : active) {
      if (round_up(chunk.cursor, align) + n <= chunk.size) return take(chunk, n, align);
    }
    recall_locked();
    for (std::size_t i = 0; i < free.size(); ++i) {
      if (free[i].size < n) continue;
      Chunk chunk = std::move(free[i]);
      if (i + 1 != free.size()) free[i] = std::move(free.back());
      free.pop_back();
      active.push_back(std::move(chunk));
      return take(active.back(), n, align);
    }
    Chunk chunk;
    chunk.size = std::max(SMALLEST_CHUNK, std::bit_ceil(n));
    BufferDescriptor descriptor;
    descriptor.label = "kivra staging";
    descriptor.size = chunk.size;
    descriptor.usage = buffer_usage::MAP_WRITE | buffer_usage::COPY_SRC;
    descriptor.mapped_at_creation = true;
    chunk.buffer = device.create_buffer(descriptor);
    active.push_back(std::move(chunk));
    return take(active.back(), n, align);
  }

  static std::pair<Chunk*, std::uint64_t> take(Chunk& chunk, std::uint64_t n, std::uint64_t align) {
    const std::uint64_t start = round_up(chunk.cursor, align);
    chunk.cursor = start + n;
    if (!chunk.viewed) {
      chunk.view = chunk.buffer.mapped_range(0, chunk.size);
      if (chunk.view.size() != chunk.size) base::fatal("a mapped staging chunk");
      chunk.viewed = true;
    }
    return {&chunk, start};
  }

  void record_locked(vk::CommandEncoder& encoder) {
    auto copies = std::move(pending);
    pending.clear();
    for (auto& copy : copies) {
      if (auto* b = std::get_if<BufferCopy>(&copy)) {
        encoder.copy_buffer_to_buffer(b->source, b->source_offset, b->destination, b->offset, b->size);
      } else {
        auto& t = std::get<TextureRows>(copy);
        TexelCopyBufferLayout layout;
        layout.offset = t.source_offset;
        layout.bytes_per_row = t.bytes_per_row;
        encoder.copy_buffer_to_texture(t.source, layout, t.destination, 0, Origin3d{0, t.first_row, 0},
                                       Extent3d{t.destination.size().width, t.rows, 1});
      }
    }
    staged = 0;
  }

  void close_locked(vk::CommandEncoder& encoder) {
    record_locked(encoder);
    auto closing = std::move(active);
    active.clear();
    for (auto& chunk : closing) {
      chunk.view = {};
      chunk.viewed = false;
      // Owns the chunk until the mapping answers; released unanswered, it counts the chunk lost.
      struct Homecoming {
        std::optional<Chunk> chunk;
        std::weak_ptr<Returns> returns;
        std::shared_ptr<std::atomic<std::uint64_t>> lost;
        ~Homecoming() {
          if (chunk) lost->fetch_add(1);
        }
      };
      auto home = std::make_shared<Homecoming>();
      home->returns = returns;
      home->lost = lost;
      const vk::Buffer buffer = chunk.buffer;
      home->chunk = std::move(chunk);
      encoder.map_after_submission(buffer, [home](bool ok) {
        if (!ok) return;  // the Homecoming counts it when it goes
        auto chunk = std::move(*home->chunk);
        home->chunk.reset();
        // With the belt gone the chunk is simply released.
        if (auto to = home->returns.lock()) {
          const std::lock_guard lock(to->mutex);
          to->chunks.push_back(std::move(chunk));
        }
      });
    }
    dirty.store(false, std::memory_order_release);
  }

  void own_submission_locked() {
    if (pending.empty()) return;
    auto encoder = device.create_command_encoder("kivra uploads");
    close_locked(encoder);
    queue.submit({encoder.finish()});
  }
};

void set_direct(DirectWrite hook) {
  DirectWrite none = nullptr;
  direct_hook.compare_exchange_strong(none, hook);
}

Staging::Staging(vk::Device device, vk::Queue queue) : state_(std::make_shared<BeltState>()) {
  state_->device = std::move(device);
  state_->queue = std::move(queue);
}

void Staging::write_buffer(const vk::Buffer& destination, std::uint64_t offset, std::span<const std::byte> data) {
  if (data.empty()) return;
  if (auto hook = direct_hook.load(); hook != nullptr && hook(destination, offset, data)) return;
  auto& s = *state_;
  const std::lock_guard lock(s.mutex);
  const std::uint64_t n = round_up(data.size(), 4);
  if (s.staged + n > AUTO_SUBMIT) s.own_submission_locked();
  auto [chunk, start] = s.claim_locked(n, 8);
  std::memcpy(chunk->view.data() + start, data.data(), data.size());
  s.staged += n;
  s.dirty.store(true, std::memory_order_release);
  s.pending.emplace_back(BufferCopy{destination, offset, chunk->buffer, start, data.size()});
}

void Staging::write_texture_rows(const vk::Texture& texture, std::uint32_t first_row, std::span<const std::byte> data) {
  auto block = block_info(texture.format());
  if (!block) base::fatal("a color format");
  const std::uint64_t row = std::uint64_t{texture.size().width} * block->bytes;
  const std::uint64_t rows = row == 0 ? 0 : data.size() / row;
  if (rows == 0) return;
  auto& s = *state_;
  const std::lock_guard lock(s.mutex);
  const std::uint64_t pitch = round_up(row, 256);
  const std::uint64_t total = pitch * rows;
  if (s.staged + total > AUTO_SUBMIT) s.own_submission_locked();
  auto [chunk, start] = s.claim_locked(total, 256);
  if (pitch == row) {
    std::memcpy(chunk->view.data() + start, data.data(), total);
  } else {
    for (std::uint64_t i = 0; i < rows; ++i) {
      std::memcpy(chunk->view.data() + start + i * pitch, data.data() + i * row, row);
    }
  }
  s.staged += total;
  s.dirty.store(true, std::memory_order_release);
  s.pending.emplace_back(TextureRows{texture, first_row, static_cast<std::uint32_t>(rows),
                                     static_cast<std::uint32_t>(pitch), chunk->buffer, start});
}

void Staging::record(vk::CommandEncoder& encoder) {
  if (!state_->dirty.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(state_->mutex);
  if (!state_->pending.empty()) state_->record_locked(encoder);
}

void Staging::flush(vk::CommandEncoder& encoder) {
  if (!state_->dirty.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(state_->mutex);
  if (!state_->pending.empty() || !state_->active.empty()) state_->close_locked(encoder);
}

void Staging::submit() {
  if (!state_->dirty.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(state_->mutex);
  state_->own_submission_locked();
}

std::uint64_t Staging::lost() const { return state_->lost->load(); }

Snapshot Staging::snapshot() const {
  const std::lock_guard lock(state_->mutex);
  Snapshot out;
  for (const auto& c : state_->active) out.active.push_back({c.size, c.cursor});
  for (const auto& c : state_->free) out.free.push_back({c.size, c.cursor});
  for (const auto& p : state_->pending) {
    Snapshot::Copy copy;
    if (const auto* b = std::get_if<BufferCopy>(&p)) {
      copy.source_offset = b->source_offset;
      copy.size = b->size;
    } else {
      const auto& t = std::get<TextureRows>(p);
      copy.texture = true;
      copy.source_offset = t.source_offset;
      copy.first_row = t.first_row;
      copy.rows = t.rows;
      copy.bytes_per_row = t.bytes_per_row;
    }
    out.pending.push_back(copy);
  }
  out.staged = state_->staged;
  out.dirty = state_->dirty.load();
  return out;
}

}  // namespace kivra::gpu::staging
