#include "kivra/render/pipeline_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/renderer_state.hpp"
#include "uber_frag.h"
#include "uber_frag_kind0.h"
#include "uber_frag_kind1.h"
#include "uber_frag_kind2.h"
#include "uber_frag_kind3.h"
#include "uber_frag_kind4.h"
#include "uber_frag_kind8.h"
#include "uber_frag_kind14.h"
#include "uber_springs_vert.h"
#include "uber_vert.h"

namespace kivra::render {

namespace {

constexpr const char* kTarget = "kivra::render::pipeline_store";
// The tag of the stores among what the device shares.
constexpr char kStoreTag = 0;

// The uber fragment shader compiled for one record kind alone (libs/kivra/CMakeLists.txt's
// KIVRA_UBER_KINDS): on a software rasteriser a pipeline's creation is mostly the driver parsing
// and optimising its fragment code, and the general module is four to five times the size of each of these.
struct KindFragment {
  int kind;
  std::span<const std::uint32_t> spirv;
};
constexpr std::array<KindFragment, 7> kKindFragments{{
    {0, uber_frag_kind0},
    {1, uber_frag_kind1},
    {2, uber_frag_kind2},
    {3, uber_frag_kind3},
    {4, uber_frag_kind4},
    {kCompositeKind, uber_frag_kind8},
    {kSolidKind, uber_frag_kind14},
}};
constexpr bool has_own_fragment(int kind) {
  return std::ranges::any_of(kKindFragments, [&](const KindFragment& f) { return f.kind == kind; });
}
static_assert(std::ranges::all_of(kCommonKinds, has_own_fragment) && has_own_fragment(kCompositeKind) &&
                  has_own_fragment(kSolidKind),
              "every kind with pipelines of its own has a module of its own");

}  // namespace

std::shared_ptr<PipelineStore> PipelineStore::of(const gpu::vk::Device& device) {
  return std::static_pointer_cast<PipelineStore>(
      device.shared(&kStoreTag, [&]() -> std::shared_ptr<void> { return std::make_shared<PipelineStore>(device); }));
}

const PipelineStore::Shaders& PipelineStore::shaders(bool springs) {
  using gpu::BindGroupLayoutEntry;
  using gpu::BindingKind;
  const std::lock_guard lock(mutex_);
  std::optional<Shaders>& slot = springs ? springs_ : plain_;
  if (slot) return *slot;
  Shaders made;
  made.vertex = device_.create_shader_module(uber_vert, "uber");
  made.fragment = device_.create_shader_module(uber_frag, "uber");
  for (const auto& [kind, spirv] : kKindFragments) {
    made.kind_fragments.emplace_back(kind, device_.create_shader_module(spirv, "uber kind " + std::to_string(kind)));
  }
  const std::uint32_t both = gpu::stage::VERTEX | gpu::stage::FRAGMENT;
  made.group_layout = device_.create_bind_group_layout({
      BindGroupLayoutEntry{0, both, BindingKind::UniformBuffer, false, std::nullopt},
      BindGroupLayoutEntry{1, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{2, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{3, both, BindingKind::UniformBuffer, false, std::nullopt},
  });
  gpu::vk::PipelineLayoutDescriptor layout;
  layout.label = "uber";
  layout.bind_group_layouts = {made.group_layout};
  if (springs) {
    made.springs_vertex = device_.create_shader_module(uber_springs_vert, "uber");
    made.spring_layout = device_.create_bind_group_layout({
        BindGroupLayoutEntry{0, gpu::stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, std::nullopt},
        BindGroupLayoutEntry{1, gpu::stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, std::nullopt},
    });
    layout.bind_group_layouts.push_back(*made.spring_layout);
  }
  made.pipeline_layout = device_.create_pipeline_layout(layout);
  slot = std::move(made);
  return *slot;
}

PipelineStore::Asked PipelineStore::pipeline(PipelineKey key) {
  // Without springs there is one vertex entry.
  if (!key.springs) key.plain_vertex = false;
  std::promise<gpu::vk::RenderPipeline> promise;
  std::unique_lock lock(mutex_);
  if (const auto deferred = deferred_.find(key); deferred != deferred_.end()) {
    // Claimed for later by the one that counts it: compiled here, now that it is wanted.
    auto claimed = std::move(deferred->second);
    deferred_.erase(deferred);
    lock.unlock();
    return {build_for(key, claimed), false};
  }
  if (const auto found = pipelines_.find(key); found != pipelines_.end()) {
    // Waited for outside the lock, so that other pipelines compile meanwhile.
    const auto made = found->second;
    lock.unlock();
    return {made.get(), false};
  }
  pipelines_.emplace(key, promise.get_future().share());
  lock.unlock();
  return {build_for(key, promise), true};
}

bool PipelineStore::defer(PipelineKey key) {
  if (!key.springs) key.plain_vertex = false;
  const std::lock_guard lock(mutex_);
  if (pipelines_.contains(key)) return false;
  std::promise<gpu::vk::RenderPipeline> promise;
  pipelines_.emplace(key, promise.get_future().share());
  deferred_.emplace(key, std::move(promise));
  return true;
}

void PipelineStore::begin(PipelineKey key) {
  if (!key.springs) key.plain_vertex = false;
  std::unique_lock lock(mutex_);
  const auto deferred = deferred_.find(key);
  if (deferred == deferred_.end()) return;
  auto claimed = std::move(deferred->second);
  deferred_.erase(deferred);
  lock.unlock();
  (void)build_for(key, claimed);
}

gpu::vk::RenderPipeline PipelineStore::build_for(const PipelineKey& key, std::promise<gpu::vk::RenderPipeline>& promise) {
  const auto started = std::chrono::steady_clock::now();
  auto made = build(key);
  promise.set_value(made);
  BASE_DEBUG(kTarget, "pipeline compiled", {"format", static_cast<int>(key.format)}, {"kind", key.kind},
             {"springs", key.springs}, {"additive", key.additive},
             {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()});
  return made;
}

bool PipelineStore::deferred(PipelineKey key) const {
  if (!key.springs) key.plain_vertex = false;
  const std::lock_guard lock(mutex_);
  return deferred_.contains(key);
}

std::optional<PipelineStore::Asked> PipelineStore::unless_pending(PipelineKey key) {
  if (!key.springs) key.plain_vertex = false;
  {
    const std::lock_guard lock(mutex_);
    if (deferred_.contains(key)) return std::nullopt;
    if (const auto found = pipelines_.find(key); found != pipelines_.end()) {
      if (found->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
      return Asked{found->second.get(), false};
    }
  }
  return pipeline(key);
}

std::size_t PipelineStore::compiled() const {
  const std::lock_guard lock(mutex_);
  return pipelines_.size();
}

gpu::vk::RenderPipeline PipelineStore::build(const PipelineKey& key) {
  const Shaders& s = shaders(key.springs);
  gpu::vk::RenderPipelineDescriptor descriptor;
  descriptor.label = "uber";
  descriptor.layout = s.pipeline_layout;
  descriptor.vertex = {s.springs_vertex && !key.plain_vertex ? *s.springs_vertex : s.vertex, std::nullopt, {}};
  gpu::VertexBufferLayout buffer;
  buffer.array_stride = sizeof(Instance);
  buffer.step_mode = gpu::VertexStepMode::Instance;
  for (std::uint32_t i = 0; i < 7; ++i) buffer.attributes.push_back({gpu::VertexFormat::Float32x4, 16ULL * i, i});
  buffer.attributes.push_back({gpu::VertexFormat::Uint32x4, 112, 7});
  descriptor.buffers = {buffer};
  gpu::ColorTargetState color;
  color.format = key.format;
  const gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  const gpu::BlendComponent sum{gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add};
  color.blend = key.additive ? gpu::BlendState{sum, sum} : gpu::BlendState{over, over};
  const auto own = std::ranges::find(s.kind_fragments, key.kind, &std::pair<int, gpu::vk::ShaderModule>::first);
  std::vector<gpu::OverrideConstant> constants;
  if (key.kind >= 0 && own == s.kind_fragments.end()) constants.push_back({"ONLY_KIND", static_cast<double>(key.kind)});
  const gpu::vk::ShaderModule& fragment = own != s.kind_fragments.end() ? own->second : s.fragment;
  descriptor.fragment = gpu::vk::FragmentState{{fragment, std::nullopt, std::move(constants)}, {color}};
  descriptor.topology = gpu::PrimitiveTopology::TriangleStrip;
  return device_.create_render_pipeline(descriptor);
}

}  // namespace kivra::render
