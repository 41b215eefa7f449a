#pragma once
// A small reader of the SPIR-V our build compiles: entry points, resource bindings with their
// kinds, push-constant sizes and specialization constants by name. It knows the instructions
// glslang writes for GLSL 450 and nothing more. Every resource variable of a module counts as
// used by each of its entry points (SPIR-V 1.0 lists only inputs and outputs per entry point).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/gpu/types.hpp"

namespace kivra::gpu::vk::spirv {

struct EntryPoint {
  std::string name;
  std::uint32_t stage = 0;  // stage:: bit; 0 for other execution models
  std::uint32_t local_size[3] = {1, 1, 1};
};

struct Binding {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::UniformBuffer;
};

struct SpecConstant {
  std::string name;
  std::uint32_t id = 0;
  enum class Type : std::uint8_t { Bool, Int, Uint, Float } type = Type::Float;
};

struct Reflection {
  std::vector<EntryPoint> entry_points;
  std::vector<Binding> bindings;  // in declaration order
  std::uint32_t push_constant_size = 0;
  std::vector<SpecConstant> spec_constants;
};

// The error text tells what is not understood.
std::expected<Reflection, std::string> reflect(std::span<const std::uint32_t> words);

std::string_view stage_name(std::uint32_t stage);

}  // namespace kivra::gpu::vk::spirv
