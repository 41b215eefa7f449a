// Shader modules over build-time SPIR-V, and render and compute pipelines with explicit or
// derived layouts.

#include <algorithm>
#include <cstring>
#include <map>

#include "base/panic.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {
namespace {

VkShaderStageFlagBits vk_stage(std::uint32_t stage) {
  switch (stage) {
    case stage::VERTEX: return VK_SHADER_STAGE_VERTEX_BIT;
    case stage::FRAGMENT: return VK_SHADER_STAGE_FRAGMENT_BIT;
    default: return VK_SHADER_STAGE_COMPUTE_BIT;
  }
}

// The entry point's name: the explicit one, which must exist, else the module's only one of the
// stage's kind.
std::string entry_point(const std::string& label, const ProgrammableStage& stage_desc, std::uint32_t stage) {
  const auto& entries = stage_desc.module.state->reflection.entry_points;
  if (stage_desc.entry_point) {
    for (const auto& entry : entries) {
      if (entry.name == *stage_desc.entry_point && entry.stage == stage) return entry.name;
    }
    base::fatal(label + ": no function " + *stage_desc.entry_point);
  }
  const spirv::EntryPoint* only = nullptr;
  int found = 0;
  for (const auto& entry : entries) {
    if (entry.stage != stage) continue;
    only = &entry;
    ++found;
  }
  if (found != 1) base::fatal(label + ": no single " + std::string(spirv::stage_name(stage)) + " entry point");
  return only->name;
}

// Specialization data for the stage's override constants, by the constants' names.
struct Specialization {
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<std::uint32_t> data;
  VkSpecializationInfo info{};
};

void specialize(const std::string& label, const ProgrammableStage& stage_desc, Specialization& out) {
  std::map<std::string, double> values;
  for (const auto& constant : stage_desc.constants) values[constant.name] = constant.value;  // later wins
  const auto& known = stage_desc.module.state->reflection.spec_constants;
  for (const auto& [name, value] : values) {
    auto found = std::find_if(known.begin(), known.end(), [&](const auto& c) { return c.name == name; });
    if (found == known.end()) base::fatal(label + ": overrides: no override " + name);
    std::uint32_t word = 0;
    switch (found->type) {
      case spirv::SpecConstant::Type::Bool: word = value != 0.0 ? 1 : 0; break;
      case spirv::SpecConstant::Type::Int: word = static_cast<std::uint32_t>(static_cast<std::int32_t>(value)); break;
      case spirv::SpecConstant::Type::Uint: word = static_cast<std::uint32_t>(value); break;
      case spirv::SpecConstant::Type::Float: {
        const float f = static_cast<float>(value);
        std::memcpy(&word, &f, 4);
        break;
      }
    }
    out.entries.push_back({found->id, static_cast<std::uint32_t>(out.data.size() * 4), 4});
    out.data.push_back(word);
  }
  out.info.mapEntryCount = static_cast<std::uint32_t>(out.entries.size());
  out.info.pMapEntries = out.entries.data();
  out.info.dataSize = out.data.size() * 4;
  out.info.pData = out.data.data();
}

// The layout the stages' SPIR-V declares: group and binding as the shaders name them, entries seen
// in several stages visible to all of them.
std::shared_ptr<LayoutState> derive_layout(const Device& device, const std::string& label,
                                           const std::vector<std::pair<const ProgrammableStage*, std::uint32_t>>& stages) {
  std::map<std::uint32_t, std::map<std::uint32_t, BindGroupLayoutEntry>> groups;
  std::uint32_t immediate_size = 0;
  VkShaderStageFlags immediate_stages = 0;
  for (const auto& [stage_desc, stage] : stages) {
    const auto& reflection = stage_desc->module.state->reflection;
    for (const auto& binding : reflection.bindings) {
      if (binding.kind == BindingKind::ExternalTexture) base::fatal(label + ": external textures");
      auto [at, fresh] = groups[binding.group].try_emplace(binding.binding);
      if (fresh) {
        at->second.binding = binding.binding;
        at->second.kind = binding.kind;
      }
      at->second.visibility |= stage;
    }
    if (reflection.push_constant_size > 0) {
      immediate_size = std::max(immediate_size, reflection.push_constant_size);
      immediate_stages |= vk_stage(stage);
    }
  }
  std::vector<std::optional<BindGroupLayout>> layouts;
  const std::uint32_t count = groups.empty() ? 0 : groups.rbegin()->first + 1;
  for (std::uint32_t g = 0; g < count; ++g) {
    std::vector<BindGroupLayoutEntry> entries;
    for (const auto& [binding, entry] : groups[g]) entries.push_back(entry);
    layouts.emplace_back(device.create_bind_group_layout(std::move(entries)));
  }
  return make_layout(device.state, std::move(layouts), immediate_size, immediate_stages);
}

VkFormat vertex_format(VertexFormat format) {
  switch (format) {
    case VertexFormat::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
    case VertexFormat::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
    case VertexFormat::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
    case VertexFormat::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
    case VertexFormat::Uint32x2: return VK_FORMAT_R32G32_UINT;
    case VertexFormat::Uint32x3: return VK_FORMAT_R32G32B32_UINT;
    case VertexFormat::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case VertexFormat::Sint32: return VK_FORMAT_R32_SINT;
    case VertexFormat::Sint32x4: return VK_FORMAT_R32G32B32A32_SINT;
    case VertexFormat::Float64: break;
  }
  refuse("vertex format Float64");
}

VkBlendFactor blend_factor(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}

VkBlendOp blend_op(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

VkPrimitiveTopology topology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveTopology::LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveTopology::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case PrimitiveTopology::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  }
  return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

BindGroupLayout group_at(const LayoutState& layout, std::uint32_t index) {
  if (index >= layout.groups.size() || !layout.groups[index]) {
    base::fatal("no bind group " + std::to_string(index) + " in the pipeline's layout");
  }
  return *layout.groups[index];
}

}  // namespace

ModuleState::~ModuleState() { vkDestroyShaderModule(device->device, module, nullptr); }

ShaderModule Device::create_shader_module(std::span<const std::uint32_t> spirv, std::string label) const {
  auto module = std::make_shared<ModuleState>();
  module->device = state;
  module->label = label.empty() ? std::string("shader") : std::move(label);
  module->words.assign(spirv.begin(), spirv.end());
  auto reflection = spirv::reflect(spirv);
  if (!reflection) base::fatal(module->label + ": " + reflection.error());
  module->reflection = std::move(*reflection);
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = module->words.size() * 4;
  info.pCode = module->words.data();
  check(vkCreateShaderModule(state->device, &info, nullptr, &module->module), "a Vulkan shader module");
  return ShaderModule{std::move(module)};
}

std::string_view ShaderModule::label() const { return state->label; }

namespace {

bool same_blend(const VkPipelineColorBlendAttachmentState& a, const VkPipelineColorBlendAttachmentState& b) {
  return a.blendEnable == b.blendEnable && a.srcColorBlendFactor == b.srcColorBlendFactor &&
         a.dstColorBlendFactor == b.dstColorBlendFactor && a.colorBlendOp == b.colorBlendOp &&
         a.srcAlphaBlendFactor == b.srcAlphaBlendFactor && a.dstAlphaBlendFactor == b.dstAlphaBlendFactor &&
         a.alphaBlendOp == b.alphaBlendOp && a.colorWriteMask == b.colorWriteMask;
}

}  // namespace

void share_one_blend(const std::vector<VkFormat>& formats, std::vector<VkPipelineColorBlendAttachmentState>& blends) {
  const VkPipelineColorBlendAttachmentState* first = nullptr;
  for (std::size_t i = 0; i < blends.size(); ++i) {
    if (formats[i] == VK_FORMAT_UNDEFINED) continue;
    if (first == nullptr) {
      first = &blends[i];
    } else if (!same_blend(*first, blends[i])) {
      refuse("color targets that blend or write differently on a device without independent blending");
    }
  }
  if (first == nullptr) return;
  const VkPipelineColorBlendAttachmentState shared = *first;
  for (std::size_t i = 0; i < blends.size(); ++i) {
    if (formats[i] == VK_FORMAT_UNDEFINED) blends[i] = shared;
  }
}

PipelineState::~PipelineState() { vkDestroyPipeline(device->device, pipeline, nullptr); }

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& d) const {
  const std::string label = d.label.empty() ? std::string("pipeline") : d.label;
  if (d.depth_stencil) refuse("depth and stencil");
  if (d.fragment && d.fragment->targets.size() > 4) refuse("more than four color targets");
  if (d.sample_count != 1) refuse("multisampled textures");

  std::vector<std::pair<const ProgrammableStage*, std::uint32_t>> stages{{&d.vertex, stage::VERTEX}};
  if (d.fragment) stages.emplace_back(&d.fragment->stage, stage::FRAGMENT);
  auto pipeline = std::make_shared<PipelineState>();
  pipeline->device = state;
  pipeline->label = label;
  pipeline->layout = d.layout ? d.layout->state : derive_layout(*this, label, stages);

  std::vector<std::string> names;
  std::vector<Specialization> specializations(stages.size());
  std::vector<VkPipelineShaderStageCreateInfo> stage_infos;
  names.reserve(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    names.push_back(entry_point(label, *stages[i].first, stages[i].second));
    specialize(label, *stages[i].first, specializations[i]);
    VkPipelineShaderStageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = vk_stage(stages[i].second);
    info.module = stages[i].first->module.state->module;
    info.pName = names.back().c_str();
    info.pSpecializationInfo = &specializations[i].info;
    stage_infos.push_back(info);
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::uint32_t slot = 0; slot < d.buffers.size(); ++slot) {
    const auto& buffer = d.buffers[slot];
    std::uint64_t stride = buffer.array_stride;
    VkVertexInputRate rate =
        buffer.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
    std::uint32_t vk_stride = static_cast<std::uint32_t>(stride);
    if (stride == 0) {
      // A constant buffer: every vertex reads the same element. Its stride is the attributes'
      // extent, rounded to 4; Vulkan reads the element again with a stride of 0.
      std::uint64_t extent = 0;
      for (const auto& attribute : buffer.attributes) {
        extent = std::max(extent, attribute.offset + byte_size(attribute.format));
      }
      stride = (extent + 3) / 4 * 4;
      vk_stride = 0;
    }
    pipeline->strides.push_back(stride);
    bindings.push_back({slot, vk_stride, rate});
    for (const auto& attribute : buffer.attributes) {
      attributes.push_back({attribute.shader_location, slot, vertex_format(attribute.format),
                            static_cast<std::uint32_t>(attribute.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = topology(d.topology);
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> formats;
  if (d.fragment) {
    for (const auto& target : d.fragment->targets) {
      VkPipelineColorBlendAttachmentState blend{};
      if (!target) {
        formats.push_back(VK_FORMAT_UNDEFINED);
        blends.push_back(blend);
        continue;
      }
      formats.push_back(vk_format(target->format));
      blend.colorWriteMask = target->write_mask & 0xF;
      if (target->blend) {
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = blend_factor(target->blend->color.src);
        blend.dstColorBlendFactor = blend_factor(target->blend->color.dst);
        blend.colorBlendOp = blend_op(target->blend->color.operation);
        blend.srcAlphaBlendFactor = blend_factor(target->blend->alpha.src);
        blend.dstAlphaBlendFactor = blend_factor(target->blend->alpha.dst);
        blend.alphaBlendOp = blend_op(target->blend->alpha.operation);
      }
      blends.push_back(blend);
    }
  }
  if (!state->independent_blend) share_one_blend(formats, blends);
  VkPipelineColorBlendStateCreateInfo blend_state{};
  blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend_state.attachmentCount = static_cast<std::uint32_t>(blends.size());
  blend_state.pAttachments = blends.data();
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                           VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 3;
  dynamic.pDynamicStates = dynamic_states;
  VkPipelineRenderingCreateInfo rendering{};
  rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(formats.size());
  rendering.pColorAttachmentFormats = formats.data();

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stage_infos.size());
  info.pStages = stage_infos.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic;
  info.layout = pipeline->layout->layout;
  const VkResult result =
      vkCreateGraphicsPipelines(state->device, state->pipeline_cache, 1, &info, nullptr, &pipeline->pipeline);
  if (result != VK_SUCCESS) base::fatal(label + ": VkResult " + std::to_string(static_cast<int>(result)));
  state->pipelines_unsaved.fetch_add(1, std::memory_order_relaxed);
  return RenderPipeline{std::move(pipeline)};
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& d) const {
  const std::string label = d.label.empty() ? std::string("compute pipeline") : d.label;
  auto pipeline = std::make_shared<PipelineState>();
  pipeline->device = state;
  pipeline->label = label;
  pipeline->bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
  pipeline->layout = d.layout ? d.layout->state : derive_layout(*this, label, {{&d.compute, stage::COMPUTE}});
  const std::string name = entry_point(label, d.compute, stage::COMPUTE);
  Specialization specialization;
  specialize(label, d.compute, specialization);
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = d.compute.module.state->module;
  info.stage.pName = name.c_str();
  info.stage.pSpecializationInfo = &specialization.info;
  info.layout = pipeline->layout->layout;
  const VkResult result =
      vkCreateComputePipelines(state->device, state->pipeline_cache, 1, &info, nullptr, &pipeline->pipeline);
  if (result != VK_SUCCESS) base::fatal(label + ": VkResult " + std::to_string(static_cast<int>(result)));
  state->pipelines_unsaved.fetch_add(1, std::memory_order_relaxed);
  return ComputePipeline{std::move(pipeline)};
}

BindGroupLayout RenderPipeline::get_bind_group_layout(std::uint32_t index) const {
  return group_at(*state->layout, index);
}
BindGroupLayout ComputePipeline::get_bind_group_layout(std::uint32_t index) const {
  return group_at(*state->layout, index);
}
std::vector<std::uint64_t> RenderPipeline::vertex_strides() const { return state->strides; }

}  // namespace kivra::gpu::vk
