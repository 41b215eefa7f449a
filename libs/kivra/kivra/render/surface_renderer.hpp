#pragma once
// Draws a frame's native surfaces: each element's newest pushed frame is imported into plane
// textures (kept while the frame stays the same), placed in the element's box (fit, cover, natural
// size, alignment, quarter turns, mirroring) and drawn by the "video" pipelines at its place in the
// display list. After submission every drawn surface hears twice how its frame fared: at once,
// and when the GPU has finished, with the pass's GPU times when the device measures them. A
// thread of the renderer's own polls the device for that, so the window's thread never waits.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "kivra/gpu/staging.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/render/video_pipeline.hpp"

namespace kivra::native_surface::pipeline {

// The picture's place in the box and whether it maps texel for pixel.
struct Placed {
  std::array<float, 4> image{};  // x, y, width, height
  bool texel_exact = false;
};
Placed place(const SurfaceDraw& draw, const Frame& frame);

// One draw's uniform block for a target of `width` × `height` pixels.
Uniforms uniforms_of(const SurfaceDraw& draw, const Frame& frame, bool mirror, bool encoded_output,
                     std::uint32_t width, std::uint32_t height);

// A pass's GPU seconds from its beginning and end ticks; none for a pair that makes no sense (the
// end before the beginning, or zero).
std::optional<std::array<double, 2>> gpu_seconds(std::uint64_t begin, std::uint64_t end, double period);

// A frame's planes on the GPU; for BGRA both handles name the one texture.
struct Imported {
  gpu::vk::Texture plane0;
  gpu::vk::Texture plane1;
  std::shared_ptr<const Frame> frame;
};

// A draw that is really drawn this frame, in draw order.
struct Prepared {
  std::shared_ptr<NativeSurface> surface;
  bool natural = false;
  std::uint8_t align_x = 1;
  std::uint8_t align_y = 1;
  gpu::vk::Buffer uniforms;
  gpu::vk::BindGroup bind_group;
  std::shared_ptr<const Imported> imported;
  std::uint32_t order = 0;
  bool drawn = false;
};

// Eight slots of two timestamp queries (a pass's beginning and end); the most recently freed slot
// is taken first.
class TimingPool {
 public:
  static constexpr std::uint32_t kQueries = 16;
  explicit TimingPool(const gpu::vk::Device& device);
  const gpu::vk::QuerySet& queries() const { return queries_; }
  std::optional<std::uint32_t> take();
  void give_back(std::uint32_t index);
  std::size_t free_slots() const;

 private:
  gpu::vk::QuerySet queries_;
  mutable std::mutex lock_;
  std::vector<std::uint32_t> free_;  // under lock_
};

// A taken slot; its index goes back to the pool when the last handle goes.
class TimingSlot {
 public:
  TimingSlot(std::shared_ptr<TimingPool> pool, std::uint32_t index) : pool_(std::move(pool)), index_(index) {}
  TimingSlot(const TimingSlot&) = delete;
  TimingSlot& operator=(const TimingSlot&) = delete;
  ~TimingSlot() { pool_->give_back(index_); }
  std::uint32_t index() const { return index_; }
  const TimingPool& pool() const { return *pool_; }

 private:
  std::shared_ptr<TimingPool> pool_;
  std::uint32_t index_;
};

class SurfaceRenderer {
 public:
  SurfaceRenderer(const gpu::vk::Device& device, gpu::TextureFormat format);
  SurfaceRenderer(const SurfaceRenderer&) = delete;
  SurfaceRenderer& operator=(const SurfaceRenderer&) = delete;
  // Closes the completion channel, joins its thread and waits for the reports still owed.
  ~SurfaceRenderer();

  // A pipeline for another target format the window draws into.
  void add_format(const gpu::vk::Device& device, gpu::TextureFormat format);
  // The additive pipeline for a dissolve into `format`.
  void prepare_dissolve(const gpu::vk::Device& device, gpu::TextureFormat format);
  // Imports the frames of the draws and fills their uniform blocks; a surface whose frame cannot
  // be drawn gets the reason in its `error` and is skipped.
  void prepare(const gpu::vk::Device& device, const gpu::vk::Queue& queue, std::span<const SurfaceDraw> draws,
               std::uint32_t width, std::uint32_t height);
  void draw(gpu::vk::RenderPass& pass, std::size_t index, gpu::TextureFormat format, bool dissolving);
  // Entry `index` is drawn into an isolated group's own target this frame: `size` pixels whose
  // (0, 0) is the window's `origin`. The picture keeps its place in the window.
  void place_in_target(std::size_t index, std::array<float, 2> origin, std::array<std::uint32_t, 2> size);
  // Finishes and submits the frame's encoder; reports every drawn surface and wakes the
  // completion thread. Returns the submission's timeline value.
  std::uint64_t submit(const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&& encoder);

  // The frame pass's timestamp writes when this frame has prepared surfaces and a timing slot;
  // asking marks them written.
  std::optional<gpu::vk::PassTimestampWrites> timestamp_writes();

  void set_encoded_output(bool encoded) { encoded_output_ = encoded; }
  void attach_staging(gpu::staging::Staging staging) { staging_ = std::move(staging); }
  // A smaller texture side than the device's, for tests of the limit.
  void limit_texture_side(std::uint32_t side) { max_side_ = side; }

  std::span<const Prepared> prepared() const { return prepared_; }
  std::size_t imported_count() const { return imported_.size(); }
  const std::shared_ptr<TimingPool>& timing_pool() const { return timing_pool_; }
  gpu::TextureFormat format() const { return format_; }
  const VideoPipelines& pipelines() const { return pipelines_; }

 private:
  std::expected<std::shared_ptr<const Imported>, std::string> import(const gpu::vk::Queue& queue,
                                                                     std::shared_ptr<const Frame> frame);

  gpu::vk::Device device_;
  gpu::TextureFormat format_;
  gpu::vk::BindGroupLayout layout_;
  VideoPipelines pipelines_;
  gpu::vk::Sampler sampler_;
  std::vector<Prepared> prepared_;
  std::unordered_map<const NativeSurface*, std::shared_ptr<const Imported>> imported_;
  std::optional<gpu::staging::Staging> staging_;
  std::uint32_t max_side_ = 0;
  bool encoded_output_ = false;

  std::shared_ptr<TimingPool> timing_pool_;
  std::shared_ptr<TimingSlot> slot_;
  bool timestamps_written_ = false;
  // The completion channel's sending end; callbacks hold it weakly, so that dropping it closes
  // the channel.
  std::shared_ptr<base::Sender<std::monostate>> completion_;
  // Submitted frames whose completion reports are still to come.
  std::shared_ptr<std::atomic<std::uint64_t>> outstanding_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::jthread completion_thread_;
};

}  // namespace kivra::native_surface::pipeline
