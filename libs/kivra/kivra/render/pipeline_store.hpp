#pragma once
// The uber shader's modules, layouts and pipelines, shared by every renderer on one device: a
// software rasteriser spends tens of milliseconds of CPU on each pipeline, and the main window,
// the overlays and the prewarm would otherwise each compile the same ones.

#include <compare>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"

namespace kivra::render {

// What a pipeline of the uber shader is made from.
struct PipelineKey {
  bool springs = false;  // the layout with the springs' group, and their vertex entry
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  bool additive = false;
  bool plain_vertex = false;  // with springs: the vertex entry that reads the records as they are
  int kind = -1;  // the one record kind drawn; -1 every kind
  friend auto operator<=>(const PipelineKey&, const PipelineKey&) = default;
};

class PipelineStore {
 public:
  // The store of `device`: the one a renderer or the device's GPU still holds, else a new one.
  // It keeps the device while it lives, and lives as long as one of them holds it.
  static std::shared_ptr<PipelineStore> of(const gpu::vk::Device& device);

  explicit PipelineStore(gpu::vk::Device device) : device_(std::move(device)) {}
  PipelineStore(const PipelineStore&) = delete;
  PipelineStore& operator=(const PipelineStore&) = delete;

  // The shader modules and layouts of renderers with springs or without, made by the first ask.
  struct Shaders {
    gpu::vk::ShaderModule vertex;
    gpu::vk::ShaderModule fragment;
    // The fragment modules of the kinds the build compiled one for, each that kind's code alone;
    // the other kinds' pipelines specialise `fragment`.
    std::vector<std::pair<int, gpu::vk::ShaderModule>> kind_fragments;
    std::optional<gpu::vk::ShaderModule> springs_vertex;
    gpu::vk::BindGroupLayout group_layout;
    std::optional<gpu::vk::BindGroupLayout> spring_layout;
    gpu::vk::PipelineLayout pipeline_layout;
  };
  const Shaders& shaders(bool springs);

  struct Asked {
    gpu::vk::RenderPipeline pipeline;
    bool compiled = false;  // by this ask
  };
  // The pipeline of `key`, compiled by the first ask. Safe on several threads at once: an ask for
  // a pipeline another thread is compiling waits for it and compiles nothing.
  Asked pipeline(PipelineKey key);

  // Claims the pipeline of `key` to be compiled later: by `begin`, or by the first ask for it
  // that comes before (an ask never waits for a compile nobody began). False when it is claimed
  // or compiled already.
  bool defer(PipelineKey key);
  // Compiles a deferred pipeline, unless an ask has begun it.
  void begin(PipelineKey key);
  // Whether `key` is deferred and neither `begin` nor an ask has begun it yet.
  bool deferred(PipelineKey key) const;
  // The pipeline of `key` as `pipeline` gives it when nobody has asked for it or claimed it, or
  // once it is compiled; nothing, without waiting, while it is claimed for later or compiling.
  std::optional<Asked> unless_pending(PipelineKey key);

  // The pipelines compiled so far, or being compiled.
  std::size_t compiled() const;
  // Keeps what the device's driver compiled so far for the next run: called once a batch of
  // compiles is done, so that a process that never closes its device still leaves them.
  void save() const { device_.save_pipeline_cache(); }

 private:
  gpu::vk::RenderPipeline build(const PipelineKey& key);
  // Builds `key` and hands it to whoever waits for it.
  gpu::vk::RenderPipeline build_for(const PipelineKey& key, std::promise<gpu::vk::RenderPipeline>& promise);

  gpu::vk::Device device_;
  mutable std::mutex mutex_;
  // Guarded by mutex_; once made, a Shaders stays as it is, so references to it need no lock.
  std::optional<Shaders> plain_;
  std::optional<Shaders> springs_;
  std::map<PipelineKey, std::shared_future<gpu::vk::RenderPipeline>> pipelines_;  // guarded by mutex_
  std::map<PipelineKey, std::promise<gpu::vk::RenderPipeline>> deferred_;  // guarded by mutex_
};

}  // namespace kivra::render
