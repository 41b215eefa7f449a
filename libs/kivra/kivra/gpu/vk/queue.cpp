// The device's timeline: one timeline semaphore whose rising values count submissions, and what
// hangs on them (keep lists, callbacks, presented frames).

#include <cstring>

#include "base/panic.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/recorded.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {

VkDeviceMemory DeviceState::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags) {
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((requirements.memoryTypeBits & (1u << i)) == 0) continue;
    if ((memory.memoryTypes[i].propertyFlags & flags) != flags) continue;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = i;
    VkDeviceMemory result = VK_NULL_HANDLE;
    check(vkAllocateMemory(device, &info, nullptr, &result), "Vulkan memory");
    return result;
  }
  base::fatal("Kivra's Vulkan backend needs a memory type for a resource");
}

Backing::~Backing() {
  if (memory != VK_NULL_HANDLE) vkUnmapMemory(device->device, memory);
  vkDestroyBuffer(device->device, buffer, nullptr);
  vkFreeMemory(device->device, memory, nullptr);
}

std::shared_ptr<Backing> make_backing(const std::shared_ptr<DeviceState>& device, std::uint64_t length) {
  auto backing = std::make_shared<Backing>();
  backing->device = device;
  backing->length = length;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // A zero-sized buffer still gets memory of its own, so that every binding has something to name.
  info.size = std::max<std::uint64_t>(length, 4);
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
               VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  check(vkCreateBuffer(device->device, &info, nullptr, &backing->buffer), "a Vulkan buffer");
  VkMemoryRequirements requirements{};
  vkGetBufferMemoryRequirements(device->device, backing->buffer, &requirements);
  backing->memory =
      device->allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  check(vkBindBufferMemory(device->device, backing->buffer, backing->memory, 0), "a Vulkan buffer");
  void* contents = nullptr;
  check(vkMapMemory(device->device, backing->memory, 0, VK_WHOLE_SIZE, 0, &contents), "a Vulkan buffer");
  // Fresh buffers read as zero, as WebGPU promises.
  std::memset(contents, 0, info.size);
  backing->contents = static_cast<std::byte*>(contents);
  return backing;
}

Commands::~Commands() {
  // Destroying the pool frees its command buffer.
  vkDestroyCommandPool(device->device, pool, nullptr);
}

std::shared_ptr<Commands> begin_commands(const std::shared_ptr<DeviceState>& device) {
  auto commands = std::make_shared<Commands>();
  commands->device = device;
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool.queueFamilyIndex = device->adapter->family;
  check(vkCreateCommandPool(device->device, &pool, nullptr, &commands->pool), "a Vulkan command buffer");
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = commands->pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  check(vkAllocateCommandBuffers(device->device, &allocate, &commands->cb), "a Vulkan command buffer");
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  check(vkBeginCommandBuffer(commands->cb, &begin), "a Vulkan command buffer");
  return commands;
}

void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cb, &dependency);
}

DeviceState::Uploads& DeviceState::uploads_locked() {
  if (!uploads) uploads = Uploads{begin_commands(shared_from_this()), {}};
  return *uploads;
}

void DeviceState::flush_uploads_locked() {
  if (!uploads) return;
  auto work = std::move(*uploads);
  uploads.reset();
  full_barrier(work.commands->cb);
  check(vkEndCommandBuffer(work.commands->cb), "a Vulkan command buffer");
  const VkCommandBuffer cb = work.commands->cb;
  work.keep.push_back(std::move(work.commands));
  submit_locked(cb, std::move(work.keep));
}

std::uint64_t DeviceState::submit_locked(VkCommandBuffer cb, KeepList keep, VkSemaphore binary) {
  const std::uint64_t value = ++last;
  const VkSemaphore signals[2] = {timeline, binary};
  const std::uint64_t values[2] = {value, 0};
  VkTimelineSemaphoreSubmitInfo timeline_info{};
  timeline_info.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
  timeline_info.signalSemaphoreValueCount = binary != VK_NULL_HANDLE ? 2 : 1;
  timeline_info.pSignalSemaphoreValues = values;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.pNext = &timeline_info;
  submit.commandBufferCount = cb != VK_NULL_HANDLE ? 1 : 0;
  submit.pCommandBuffers = &cb;
  submit.signalSemaphoreCount = binary != VK_NULL_HANDLE ? 2 : 1;
  submit.pSignalSemaphores = signals;
  check(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), "a Vulkan submission");
  if (!keep.empty()) in_flight.emplace_back(value, std::move(keep));
  return value;
}

void DeviceState::commit_held_locked() {
  if (!held) return;
  auto work = std::move(*held);
  held.reset();
  const VkCommandBuffer cb = work.commands->cb;
  work.keep.push_back(std::move(work.commands));
  const std::uint64_t value = submit_locked(cb, std::move(work.keep));
  for (auto& after : work.after) callbacks.emplace_back(value, std::move(after));
}

std::uint64_t DeviceState::completed() const {
  std::uint64_t value = 0;
  check(vkGetSemaphoreCounterValue(device, timeline, &value), "the Vulkan timeline");
  return value;
}

bool DeviceState::wait(std::uint64_t value, std::uint64_t timeout_ms) const {
  VkSemaphoreWaitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
  info.semaphoreCount = 1;
  info.pSemaphores = &timeline;
  info.pValues = &value;
  const std::uint64_t timeout = timeout_ms == UINT64_MAX ? UINT64_MAX : timeout_ms * 1000000;
  return vkWaitSemaphores(device, &info, timeout) == VK_SUCCESS;
}

std::uint64_t DeviceState::poll() {
  const std::lock_guard turn(polling);
  const std::uint64_t done = completed();
  std::unique_lock lock(mutex);
  while (!in_flight.empty() && in_flight.front().first <= done) {
    auto keep = std::move(in_flight.front().second);
    in_flight.pop_front();
    // Releasing may free Vulkan objects, which needs no lock of ours.
    lock.unlock();
    keep.clear();
    lock.lock();
  }
  while (!callbacks.empty() && callbacks.front().first <= done) {
    auto callback = std::move(callbacks.front().second);
    callbacks.pop_front();
    // Outside the lock, so that a callback may call back into the queue.
    lock.unlock();
    callback();
    lock.lock();
  }
  return done;
}

DeviceState::~DeviceState() {
  if (device == VK_NULL_HANDLE) return;
  {
    const std::lock_guard lock(mutex);
    commit_held_locked();
    flush_uploads_locked();
  }
  vkDeviceWaitIdle(device);
  in_flight.clear();
  // Callbacks still waiting see their work done: the device waited for everything.
  auto pending = std::move(callbacks);
  for (auto& [value, callback] : pending) callback();
  save_pipeline_cache(*this);
  vkDestroyPipelineCache(device, pipeline_cache, nullptr);
  vkDestroySemaphore(device, timeline, nullptr);
  vkDestroyDevice(device, nullptr);
}

void Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const {
  if (data.empty()) return;
  auto& store = buffer.state->store;
  if (!store.ordered.load()) {
    if (write_in_place(store, *state, offset, data)) return;
    std::unique_lock lock(store.mutex);
    if (state->open_command_buffers.load() == 0) {
      write_by_swap(store, state, offset, data);
      return;
    }
  }
  // With an encoder recording, commands already recorded against the current backing must read
  // the new bytes: the copy goes into the uploads, which run before that encoder's work.
  store.ordered.store(true);
  auto backing = store.current_backing();
  if (offset + data.size() > buffer.state->size) base::fatal("a write past the end of a buffer");
  auto staging = make_backing(state, data.size());
  std::memcpy(staging->contents, data.data(), data.size());
  const std::lock_guard lock(state->mutex);
  auto& uploads = state->uploads_locked();
  full_barrier(uploads.commands->cb);
  VkBufferCopy region{0, offset, data.size()};
  vkCmdCopyBuffer(uploads.commands->cb, staging->buffer, backing->buffer, 1, &region);
  uploads.keep.push_back(std::move(staging));
  uploads.keep.push_back(std::move(backing));
}

bool direct_write(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  auto& store = buffer.state->store;
  if (store.ordered.load()) return false;
  if (write_in_place(store, *buffer.state->device, offset, data)) return true;
  const std::lock_guard lock(store.mutex);
  write_by_swap(store, buffer.state->device, offset, data);
  return true;
}

void Queue::write_texture(const Texture& texture, std::uint32_t mip_level, Origin3d origin,
                          std::span<const std::byte> data, const TexelCopyBufferLayout& layout, Extent3d size) const {
  if (layout.offset > data.size()) base::fatal("a texture write's offset past its data");
  const auto source = data.subspan(layout.offset);
  if (source.empty() || size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  auto staging = make_backing(state, source.size());
  std::memcpy(staging->contents, source.data(), source.size());
  TexelCopyBufferLayout from_start = layout;
  from_start.offset = 0;
  const std::lock_guard lock(state->mutex);
  auto& uploads = state->uploads_locked();
  copy_buffer_rows_to_texture(uploads.commands->cb, *staging, *texture.state, mip_level, origin, from_start, size);
  uploads.keep.push_back(std::move(staging));
  uploads.keep.push_back(texture.state);
}

std::uint64_t Queue::submit(std::vector<CommandBuffer> buffers) const {
  std::uint64_t index = 0;
  {
    const std::lock_guard lock(state->mutex);
    state->commit_held_locked();
    state->flush_uploads_locked();
    for (auto& buffer : buffers) {
      if (!buffer.state) continue;
      auto recorded = buffer.state->take();
      if (!recorded) continue;
      state->commit_held_locked();
      state->open_command_buffers.fetch_sub(1);
      if (recorded->drawable) {
        // Committed with the present of the image it drew into.
        state->held = DeviceState::Held{std::move(recorded->commands), std::move(recorded->keep),
                                        std::move(recorded->after)};
        continue;
      }
      const VkCommandBuffer cb = recorded->commands->cb;
      recorded->keep.push_back(std::move(recorded->commands));
      const std::uint64_t value = state->submit_locked(cb, std::move(recorded->keep));
      for (auto& after : recorded->after) state->callbacks.emplace_back(value, std::move(after));
    }
    index = state->last;
  }
  state->poll();
  return index;
}

void Queue::on_submitted_work_done(std::function<void()> done) const {
  const std::lock_guard lock(state->mutex);
  state->callbacks.emplace_back(state->last, std::move(done));
}

PollStatus Device::poll(bool wait) const {
  std::uint64_t target = 0;
  {
    const std::lock_guard lock(state->mutex);
    // Only a waiting poll lets a frame's held work go without its present.
    if (wait) state->commit_held_locked();
    state->flush_uploads_locked();
    target = state->last;
  }
  if (wait && !state->wait(target, UINT64_MAX)) return PollStatus::Timeout;
  const std::uint64_t done = state->poll();
  const std::lock_guard lock(state->mutex);
  const bool empty = done >= state->last && state->callbacks.empty();
  if (wait) return empty ? PollStatus::QueueEmpty : PollStatus::WaitSucceeded;
  return empty ? PollStatus::QueueEmpty : PollStatus::WorkRemains;
}

std::uint64_t Device::last_submitted() const {
  const std::lock_guard lock(state->mutex);
  return state->last;
}

std::uint64_t Device::completed() const { return state->completed(); }

void Device::push_error_scope(ErrorFilter filter) {
  const std::lock_guard lock(state->scopes_mutex);
  state->scopes.push_back(DeviceState::ErrorScope{filter, std::nullopt});
}

std::optional<GpuError> Device::pop_error_scope() {
  const std::lock_guard lock(state->scopes_mutex);
  if (state->scopes.empty()) return std::nullopt;
  auto error = std::move(state->scopes.back().error);
  state->scopes.pop_back();
  return error;
}

void DeviceState::report(ErrorFilter filter, std::string text, std::source_location where) {
  {
    const std::lock_guard lock(scopes_mutex);
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      if (scope->filter != filter) continue;
      if (!scope->error) scope->error = GpuError{std::move(text)};
      return;
    }
  }
  base::fatal(text, where);
}

}  // namespace kivra::gpu::vk
