#include "kivra/render/surface_renderer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "base/panic.hpp"
#include "base/thread.hpp"

namespace kivra::native_surface::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
// How many empty polls the completion thread makes for reports still owed (about two seconds).
constexpr int kOwedPolls = 2000;

float align_factor(std::uint8_t align) { return align == 0 ? 0.0F : align == 2 ? 1.0F : 0.5F; }

bool near_whole(float v) { return std::abs(v - std::round(v)) <= 0.001F; }

// One drawn surface's report in waiting.
struct Pending {
  std::shared_ptr<NativeSurface> surface;
  std::shared_ptr<const Imported> imported;
  FrameTiming timing;
};

// A non-blocking nudge of the completion thread; a full or closed channel drops it, since a
// signal already waiting makes the thread poll until every earlier submission is done.
void signal(const std::weak_ptr<base::Sender<std::monostate>>& completion) {
  if (const auto sender = completion.lock()) (void)sender->try_send(std::monostate{});
}

void report_all(std::vector<Pending>& items, Instant done, std::optional<std::array<double, 2>> gpu,
                std::atomic<std::uint64_t>& outstanding) {
  outstanding.fetch_sub(1, std::memory_order_acq_rel);
  for (Pending& item : items) {
    item.timing.completed = done;
    if (gpu) {
      item.timing.gpu_start = (*gpu)[0];
      item.timing.gpu_end = (*gpu)[1];
    }
    item.surface->report(item.timing);
  }
}

struct PlaneUpload {
  gpu::TextureFormat format;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t texel;
  std::span<const std::uint8_t> bytes;
  std::uint32_t stride;
};

gpu::vk::Texture upload_plane(const gpu::vk::Device& device, const gpu::vk::Queue& queue, const PlaneUpload& plane) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "video plane";
  descriptor.size = {plane.width, plane.height, 1};
  descriptor.format = plane.format;
  descriptor.usage = gpu::usage::TEXTURE_BINDING | gpu::usage::COPY_DST;
  auto texture = device.create_texture(descriptor);
  const std::uint32_t row = plane.width * plane.texel;
  if (plane.stride % plane.texel == 0) {
    const std::size_t used = std::size_t{plane.stride} * (plane.height - 1) + row;
    queue.write_texture(texture, 0, {0, 0, 0}, std::as_bytes(plane.bytes.first(used)), {0, plane.stride, plane.height},
                        {plane.width, plane.height, 1});
  } else {
    // A row pitch that is not whole texels cannot be copied from as is: the rows are packed.
    std::vector<std::uint8_t> packed(std::size_t{row} * plane.height);
    for (std::uint32_t y = 0; y < plane.height; ++y) {
      std::memcpy(packed.data() + std::size_t{row} * y, plane.bytes.data() + std::size_t{plane.stride} * y, row);
    }
    queue.write_texture(texture, 0, {0, 0, 0}, std::as_bytes(std::span(packed)), {0, row, plane.height},
                        {plane.width, plane.height, 1});
  }
  return texture;
}

}  // namespace

std::optional<std::array<double, 2>> gpu_seconds(std::uint64_t begin, std::uint64_t end, double period) {
  if (end < begin || end == 0) return std::nullopt;
  return std::array{period * static_cast<double>(begin), period * static_cast<double>(end)};
}

Placed place(const SurfaceDraw& draw, const Frame& frame) {
  const bool turned = frame.orientation[0] == 0;
  const auto dw = static_cast<float>(turned ? frame.height : frame.width);
  const auto dh = static_cast<float>(turned ? frame.width : frame.height);
  const auto [x, y, w, h] = draw.rect;
  float scale = 1.0F;
  if (!draw.natural) {
    const float sx = w / dw;
    const float sy = h / dh;
    scale = draw.cover ? std::max(sx, sy) : std::min(sx, sy);
  }
  const float pw = scale * dw;
  const float ph = scale * dh;
  float ox = x + (w - pw) * align_factor(draw.align_x);
  float oy = y + (h - ph) * align_factor(draw.align_y);
  if (std::abs(scale - 1.0F) < 0.000001F) {
    // At one texel a pixel the picture lands on whole pixels, so it can be copied exactly.
    ox = std::round(ox);
    oy = std::round(oy);
  }
  Placed out;
  out.image = {ox, oy, pw, ph};
  out.texel_exact = std::abs(pw - dw) <= 0.001F && std::abs(ph - dh) <= 0.001F && near_whole(ox) && near_whole(oy);
  return out;
}

Uniforms uniforms_of(const SurfaceDraw& draw, const Frame& frame, bool mirror, bool encoded_output,
                     std::uint32_t width, std::uint32_t height) {
  const Placed placed = place(draw, frame);
  Uniforms u;
  u.viewport = {static_cast<float>(width), static_cast<float>(height), 0.0F, 0.0F};
  u.node = draw.rect;
  u.image = placed.image;
  u.radii = draw.radii;
  u.clip = draw.clip;
  u.fade = draw.fade;
  const float transfer = encoded_output ? 2.0F : frame.bt709_transfer ? 1.0F : 0.0F;
  u.color = {static_cast<float>(frame.format), frame.bt709_matrix ? 1.0F : 0.0F, transfer, draw.opacity};
  u.sampling = {placed.texel_exact ? 1.0F : 0.0F, static_cast<float>(frame.width), static_cast<float>(frame.height),
                mirror ? 1.0F : 0.0F};
  u.orient = {static_cast<float>(frame.orientation[0]), static_cast<float>(frame.orientation[1]),
              static_cast<float>(frame.orientation[2]), static_cast<float>(frame.orientation[3])};
  return u;
}

TimingPool::TimingPool(const gpu::vk::Device& device) {
  gpu::vk::QuerySetDescriptor descriptor;
  descriptor.label = "video frame timestamps";
  descriptor.type = gpu::QueryType::Timestamp;
  descriptor.count = kQueries;
  queries_ = device.create_query_set(descriptor);
  for (std::uint32_t i = 0; i < kQueries; i += 2) free_.push_back(i);
}

std::optional<std::uint32_t> TimingPool::take() {
  const std::lock_guard lock(lock_);
  if (free_.empty()) return std::nullopt;
  const std::uint32_t index = free_.back();
  free_.pop_back();
  return index;
}

void TimingPool::give_back(std::uint32_t index) {
  const std::lock_guard lock(lock_);
  free_.push_back(index);
}

std::size_t TimingPool::free_slots() const {
  const std::lock_guard lock(lock_);
  return free_.size();
}

SurfaceRenderer::SurfaceRenderer(const gpu::vk::Device& device, gpu::TextureFormat format)
    : device_(device), format_(format), layout_(bind_group_layout(device)), pipelines_(device, layout_, format),
      max_side_(device.limits().max_texture_dimension_2d) {
  gpu::SamplerDescriptor linear;
  linear.label = "video linear";
  linear.mag_filter = gpu::FilterMode::Linear;
  linear.min_filter = gpu::FilterMode::Linear;
  sampler_ = device.create_sampler(linear);
  if ((device.features().webgpu & gpu::feature::TIMESTAMP_QUERY) != 0) timing_pool_ = std::make_shared<TimingPool>(device);

  auto [sender, receiver] = base::channel<std::monostate>(1);
  completion_ = std::make_shared<base::Sender<std::monostate>>(std::move(sender));
  // Polls the device while submitted work is outstanding, so that the completion reports run
  // without the window's thread waiting for the GPU.
  auto thread = base::try_spawn("kivra-video-completion",
                                [device = device_, receiver = std::move(receiver),
                                 outstanding = outstanding_](std::stop_token stop) mutable {
                                  while (!stop.stop_requested()) {
                                    if (!receiver.recv()) return;
                                    // A window's frame waits for its present before it is
                                    // submitted, so an empty queue alone does not end the wait
                                    // while reports are owed; a frame never presented stops it
                                    // after a while, and the next signal starts it again.
                                    int idle = 0;
                                    while (!stop.stop_requested()) {
                                      const bool empty = device.poll(false) == gpu::vk::PollStatus::QueueEmpty;
                                      if (empty && (outstanding->load(std::memory_order_acquire) == 0 ||
                                                    ++idle > kOwedPolls)) {
                                        break;
                                      }
                                      if (!empty) idle = 0;
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                    }
                                  }
                                });
  if (!thread) base::fatal("video completion thread");
  completion_thread_ = std::move(*thread);
}

SurfaceRenderer::~SurfaceRenderer() {
  completion_.reset();
  completion_thread_.request_stop();
  if (completion_thread_.joinable()) completion_thread_.join();
  // The reports still owed live in the device's callbacks, which hold the device: they run now,
  // readback included, so that neither outlives the renderer.
  for (int i = 0; i < 4 && outstanding_->load(std::memory_order_acquire) > 0; ++i) (void)device_.poll(true);
}

void SurfaceRenderer::add_format(const gpu::vk::Device&, gpu::TextureFormat format) { (void)pipelines_.over(format); }

void SurfaceRenderer::prepare_dissolve(const gpu::vk::Device&, gpu::TextureFormat format) {
  (void)pipelines_.additive(format);
}

std::expected<std::shared_ptr<const Imported>, std::string> SurfaceRenderer::import(const gpu::vk::Queue& queue,
                                                                                    std::shared_ptr<const Frame> frame) {
  if (frame->width > max_side_ || frame->height > max_side_) {
    return std::unexpected("video dimensions exceed this GPU device's texture limit");
  }
  const std::uint32_t w = frame->width;
  const std::uint32_t h = frame->height;
  // Each plane's bytes and row pitch: packed rows for pushed bytes, the buffer's strides else.
  std::array<std::span<const std::uint8_t>, 2> bytes;
  std::array<std::uint32_t, 2> strides{};
  const bool bgra = frame->format == Format::bgra;
  if (const auto* pushed = std::get_if<BytesFrame>(&frame->pixels)) {
    bytes = {pushed->plane0, pushed->plane1};
    strides = {bgra ? w * 4 : w, w};
  } else {
    const auto& buffer = std::get<PixelBuffer>(frame->pixels);
    bytes[0] = buffer.planes[0].bytes;
    strides[0] = buffer.planes[0].stride;
    if (!bgra) {
      bytes[1] = buffer.planes[1].bytes;
      strides[1] = buffer.planes[1].stride;
    }
  }
  auto imported = std::make_shared<Imported>();
  imported->frame = frame;
  if (bgra) {
    imported->plane0 = upload_plane(device_, queue, {gpu::TextureFormat::Bgra8Unorm, w, h, 4, bytes[0], strides[0]});
    imported->plane1 = imported->plane0;
  } else {
    imported->plane0 = upload_plane(device_, queue, {gpu::TextureFormat::R8Unorm, w, h, 1, bytes[0], strides[0]});
    imported->plane1 = upload_plane(device_, queue, {gpu::TextureFormat::Rg8Unorm, w / 2, h / 2, 2, bytes[1], strides[1]});
  }
  return imported;
}

void SurfaceRenderer::prepare(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                              std::span<const SurfaceDraw> draws, std::uint32_t width, std::uint32_t height) {
  slot_.reset();
  timestamps_written_ = false;
  if (draws.empty()) {
    imported_.clear();
    prepared_.clear();
    return;
  }
  if (timing_pool_) {
    if (const auto index = timing_pool_->take()) slot_ = std::make_shared<TimingSlot>(timing_pool_, *index);
  }
  std::unordered_set<const NativeSurface*> named;
  for (const SurfaceDraw& draw : draws) named.insert(draw.surface.get());
  std::erase_if(imported_, [&](const auto& entry) { return !named.contains(entry.first); });

  std::size_t running = 0;
  for (const SurfaceDraw& draw : draws) {
    if (!draw.surface) continue;
    NativeSurface& surface = *draw.surface;
    auto current = surface.frame();
    if (!current) {
      imported_.erase(&surface);
      continue;
    }
    if (!(draw.rect[2] > 0.0F) || !(draw.rect[3] > 0.0F)) continue;
    const auto& [frame, mirror] = *current;
    std::shared_ptr<const Imported> imported;
    if (const auto found = imported_.find(&surface); found != imported_.end() && found->second->frame == frame) {
      imported = found->second;
    } else {
      auto made = import(queue, frame);
      if (!made) {
        surface.set_error(std::move(made.error()));
        imported_.erase(&surface);
        continue;
      }
      surface.set_error(std::nullopt);
      imported = *made;
      imported_[&surface] = imported;
    }
    const Uniforms block = uniforms_of(draw, *frame, mirror, encoded_output_, width, height);
    const auto block_bytes = std::as_bytes(std::span(&block, 1));
    if (running < prepared_.size() && prepared_[running].imported == imported) {
      // A still picture: one uniform write, the bind group kept.
      if (staging_) {
        staging_->write_buffer(prepared_[running].uniforms, 0, block_bytes);
      } else {
        queue.write_buffer(prepared_[running].uniforms, 0, block_bytes);
      }
    } else {
      Prepared made;
      gpu::BufferDescriptor buffer;
      buffer.label = "video node";
      buffer.size = sizeof(Uniforms);
      buffer.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
      made.uniforms = device.create_buffer(buffer);
      queue.write_buffer(made.uniforms, 0, block_bytes);
      gpu::vk::BindGroupDescriptor group;
      group.label = "video frame";
      group.layout = layout_;
      group.entries = {{0, gpu::vk::BufferBinding{made.uniforms, 0, sizeof(Uniforms)}},
                       {1, imported->plane0.create_view()},
                       {2, imported->plane1.create_view()},
                       {3, sampler_}};
      made.bind_group = device.create_bind_group(group);
      made.imported = imported;
      if (running < prepared_.size()) {
        prepared_[running] = std::move(made);
      } else {
        prepared_.push_back(std::move(made));
      }
    }
    Prepared& entry = prepared_[running];
    entry.surface = draw.surface;
    entry.natural = draw.natural;
    entry.align_x = draw.align_x;
    entry.align_y = draw.align_y;
    entry.order = draw.order;
    entry.drawn = false;
    ++running;
  }
  prepared_.resize(running);
}

void SurfaceRenderer::place_in_target(std::size_t index, std::array<float, 2> origin, std::array<std::uint32_t, 2> size) {
  if (index >= prepared_.size()) base::fatal("no prepared native surface at that index");
  // Only the viewport moves; `prepare` writes the whole block again next frame.
  const Vec4 viewport{static_cast<float>(size[0]), static_cast<float>(size[1]), origin[0], origin[1]};
  const auto bytes = std::as_bytes(std::span(&viewport, 1));
  if (staging_) {
    staging_->write_buffer(prepared_[index].uniforms, offsetof(Uniforms, viewport), bytes);
  } else {
    device_.queue().write_buffer(prepared_[index].uniforms, offsetof(Uniforms, viewport), bytes);
  }
}

void SurfaceRenderer::draw(gpu::vk::RenderPass& pass, std::size_t index, gpu::TextureFormat format, bool dissolving) {
  if (index >= prepared_.size()) base::fatal("no prepared native surface at that index");
  Prepared& entry = prepared_[index];
  entry.drawn = true;
  const gpu::vk::RenderPipeline* pipeline = nullptr;
  if (dissolving) {
    if (!pipelines_.additive_format()) base::fatal("prepared dissolve surface");
    pipeline = pipelines_.find_additive(format);
    if (pipeline == nullptr) base::fatal("the dissolve surface pipeline was made for another format");
  } else {
    pipeline = pipelines_.find_over(format);
    if (pipeline == nullptr) base::fatal("SurfaceRenderer::add_format first");
  }
  pass.set_pipeline(*pipeline);
  pass.set_bind_group(0, entry.bind_group);
  pass.draw(0, 4, 0, 1);
}

std::optional<gpu::vk::PassTimestampWrites> SurfaceRenderer::timestamp_writes() {
  if (prepared_.empty() || !slot_) return std::nullopt;
  timestamps_written_ = true;
  return gpu::vk::PassTimestampWrites{slot_->pool().queries(), slot_->index(), slot_->index() + 1};
}

std::uint64_t SurfaceRenderer::submit(const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&& encoder) {
  const Instant now = Clock::now();
  std::vector<Pending> items;
  for (const Prepared& entry : prepared_) {
    if (!entry.drawn) continue;
    FrameTiming timing;
    timing.submitted = now;
    timing.serial = entry.imported->frame->serial;
    items.push_back({entry.surface, entry.imported, timing});
  }
  if (items.empty()) return queue.submit({encoder.finish()});
  for (const Pending& item : items) item.surface->report(item.timing);

  const std::weak_ptr<base::Sender<std::monostate>> completion = completion_;
  outstanding_->fetch_add(1, std::memory_order_acq_rel);
  if (slot_ && timestamps_written_) {
    gpu::BufferDescriptor resolve_descriptor;
    resolve_descriptor.label = "video timestamps";
    resolve_descriptor.size = 16;
    resolve_descriptor.usage = gpu::buffer_usage::QUERY_RESOLVE | gpu::buffer_usage::COPY_SRC;
    gpu::BufferDescriptor readback_descriptor;
    readback_descriptor.label = "video timestamp readback";
    readback_descriptor.size = 16;
    readback_descriptor.usage = gpu::buffer_usage::MAP_READ | gpu::buffer_usage::COPY_DST;
    const double period = static_cast<double>(queue.get_timestamp_period()) * 0.000000001;
    // Once the frame's work is done its two ticks are resolved and read back in a small
    // submission of their own; the reports wait for the readback.
    encoder.on_work_done([device = device_, queue, slot = slot_, resolve = device_.create_buffer(resolve_descriptor),
                          readback = device_.create_buffer(readback_descriptor), period, completion,
                          outstanding = outstanding_, items = std::move(items)]() mutable {
      const Instant done = Clock::now();
      auto readout = device.create_command_encoder("video timestamps");
      readout.resolve_query_set(slot->pool().queries(), slot->index(), 2, resolve, 0);
      readout.copy_buffer_to_buffer(resolve, 0, readback, 0, 16);
      readout.map_after_submission(readback, [readback, slot = std::move(slot), period, done, outstanding,
                                              items = std::move(items)](bool mapped) mutable {
        std::optional<std::array<double, 2>> gpu;
        if (mapped) {
          const std::span<const std::byte> bytes = readback.mapped_range(0, 16);
          if (bytes.size() < 16) base::fatal("mapped timestamps");
          std::uint64_t begin = 0;
          std::uint64_t end = 0;
          std::memcpy(&begin, bytes.data(), 8);
          std::memcpy(&end, bytes.data() + 8, 8);
          gpu = gpu_seconds(begin, end, period);
          readback.unmap();
        }
        slot.reset();
        report_all(items, done, gpu, *outstanding);
      });
      (void)queue.submit({readout.finish()});
      signal(completion);
    });
  } else {
    encoder.on_work_done([outstanding = outstanding_, items = std::move(items)]() mutable {
      report_all(items, Clock::now(), std::nullopt, *outstanding);
    });
  }
  const std::uint64_t value = queue.submit({encoder.finish()});
  signal(completion);
  return value;
}

}  // namespace kivra::native_surface::pipeline
