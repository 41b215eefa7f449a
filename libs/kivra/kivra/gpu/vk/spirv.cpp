#include "kivra/gpu/vk/spirv.hpp"

#include <map>
#include <set>

namespace kivra::gpu::vk::spirv {
namespace {

// Opcodes, decorations, storage classes and execution models as SPIR-V numbers them.
enum : std::uint32_t {
  OpName = 5,
  OpEntryPoint = 15,
  OpExecutionMode = 16,
  OpTypeBool = 20,
  OpTypeInt = 21,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypeMatrix = 24,
  OpTypeImage = 25,
  OpTypeSampler = 26,
  OpTypeSampledImage = 27,
  OpTypeArray = 28,
  OpTypeRuntimeArray = 29,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpConstant = 43,
  OpSpecConstantTrue = 48,
  OpSpecConstantFalse = 49,
  OpSpecConstant = 50,
  OpVariable = 59,
  OpDecorate = 71,
  OpMemberDecorate = 72,
};
enum : std::uint32_t {
  DecSpecId = 1,
  DecBlock = 2,
  DecBufferBlock = 3,
  DecArrayStride = 6,
  DecNonWritable = 24,
  DecBinding = 33,
  DecDescriptorSet = 34,
  DecOffset = 35,
};
enum : std::uint32_t { ClassUniformConstant = 0, ClassUniform = 2, ClassPushConstant = 9, ClassStorageBuffer = 12 };
enum : std::uint32_t { ModeLocalSize = 17 };

struct Type {
  std::uint32_t op = 0;
  std::vector<std::uint32_t> operands;
};

std::string read_string(std::span<const std::uint32_t> words, std::size_t& at) {
  std::string text;
  for (; at < words.size(); ++at) {
    const std::uint32_t word = words[at];
    for (int byte = 0; byte < 4; ++byte) {
      const char c = static_cast<char>((word >> (8 * byte)) & 0xFF);
      if (c == '\0') {
        ++at;
        return text;
      }
      text += c;
    }
  }
  return text;
}

struct Module {
  std::map<std::uint32_t, Type> types;
  std::map<std::uint32_t, std::uint32_t> constants;
  std::map<std::uint32_t, std::string> names;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> decorations;  // id -> decoration -> value
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::map<std::uint32_t, std::uint32_t>> member_decorations;

  bool decorated(std::uint32_t id, std::uint32_t decoration) const {
    auto found = decorations.find(id);
    return found != decorations.end() && found->second.contains(decoration);
  }
  std::optional<std::uint32_t> decoration(std::uint32_t id, std::uint32_t which) const {
    auto found = decorations.find(id);
    if (found == decorations.end()) return std::nullopt;
    auto value = found->second.find(which);
    if (value == found->second.end()) return std::nullopt;
    return value->second;
  }

  std::uint32_t size_of(std::uint32_t id) const {
    auto found = types.find(id);
    if (found == types.end()) return 0;
    const Type& type = found->second;
    switch (type.op) {
      case OpTypeBool: return 4;
      case OpTypeInt:
      case OpTypeFloat: return type.operands[0] / 8;
      case OpTypeVector: return size_of(type.operands[0]) * type.operands[1];
      case OpTypeMatrix: return size_of(type.operands[0]) * type.operands[1];
      case OpTypeArray: {
        const std::uint32_t stride = decoration(id, DecArrayStride).value_or(size_of(type.operands[0]));
        auto length = constants.find(type.operands[1]);
        return stride * (length != constants.end() ? length->second : 0);
      }
      case OpTypeStruct: {
        std::uint32_t size = 0;
        for (std::uint32_t m = 0; m < type.operands.size(); ++m) {
          auto decorations_of = member_decorations.find({id, m});
          std::uint32_t offset = 0;
          if (decorations_of != member_decorations.end() && decorations_of->second.contains(DecOffset)) {
            offset = decorations_of->second.at(DecOffset);
          }
          size = std::max(size, offset + size_of(type.operands[m]));
        }
        return size;
      }
      default: return 0;
    }
  }

  bool all_members_read_only(std::uint32_t struct_id) const {
    auto found = types.find(struct_id);
    if (found == types.end() || found->second.op != OpTypeStruct) return false;
    for (std::uint32_t m = 0; m < found->second.operands.size(); ++m) {
      auto decorations_of = member_decorations.find({struct_id, m});
      if (decorations_of == member_decorations.end() || !decorations_of->second.contains(DecNonWritable)) return false;
    }
    return true;
  }
};

std::uint32_t stage_of(std::uint32_t model) {
  switch (model) {
    case 0: return stage::VERTEX;
    case 4: return stage::FRAGMENT;
    case 5: return stage::COMPUTE;
    default: return 0;
  }
}

}  // namespace

std::string_view stage_name(std::uint32_t stage) {
  switch (stage) {
    case stage::VERTEX: return "vertex";
    case stage::FRAGMENT: return "fragment";
    case stage::COMPUTE: return "compute";
    default: return "other";
  }
}

std::expected<Reflection, std::string> reflect(std::span<const std::uint32_t> words) {
  if (words.size() < 5 || words[0] != 0x07230203) return std::unexpected(std::string("not SPIR-V"));
  Module module;
  Reflection out;
  std::map<std::uint32_t, std::uint32_t> entry_ids;  // function id -> index
  struct Variable {
    std::uint32_t id;
    std::uint32_t pointer_type;
    std::uint32_t storage;
  };
  std::vector<Variable> variables;
  struct Spec {
    std::uint32_t id;
    std::uint32_t type;
  };
  std::vector<Spec> specs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> local_sizes;  // function id, index into words
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t op = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) return std::unexpected(std::string("a damaged instruction"));
    const auto operands = words.subspan(at + 1, count - 1);
    switch (op) {
      case OpName: {
        std::size_t s = 1;
        module.names[operands[0]] = read_string(operands, s);
        break;
      }
      case OpEntryPoint: {
        std::size_t s = 2;
        EntryPoint entry;
        entry.stage = stage_of(operands[0]);
        entry.name = read_string(operands, s);
        entry_ids[operands[1]] = static_cast<std::uint32_t>(out.entry_points.size());
        out.entry_points.push_back(std::move(entry));
        break;
      }
      case OpExecutionMode:
        if (operands[1] == ModeLocalSize && operands.size() >= 5) {
          if (auto found = entry_ids.find(operands[0]); found != entry_ids.end()) {
            for (int i = 0; i < 3; ++i) out.entry_points[found->second].local_size[i] = operands[2 + i];
          }
        }
        break;
      case OpTypeBool:
      case OpTypeInt:
      case OpTypeFloat:
      case OpTypeVector:
      case OpTypeMatrix:
      case OpTypeImage:
      case OpTypeSampler:
      case OpTypeSampledImage:
      case OpTypeArray:
      case OpTypeRuntimeArray:
      case OpTypeStruct:
      case OpTypePointer:
        module.types[operands[0]] = Type{op, std::vector<std::uint32_t>(operands.begin() + 1, operands.end())};
        break;
      case OpConstant: module.constants[operands[1]] = operands.size() > 2 ? operands[2] : 0; break;
      case OpSpecConstantTrue:
      case OpSpecConstantFalse:
      case OpSpecConstant: specs.push_back({operands[1], operands[0]}); break;
      case OpVariable: variables.push_back({operands[1], operands[0], operands[2]}); break;
      case OpDecorate:
        module.decorations[operands[0]][operands[1]] = operands.size() > 2 ? operands[2] : 0;
        break;
      case OpMemberDecorate:
        module.member_decorations[{operands[0], operands[1]}][operands[2]] = operands.size() > 3 ? operands[3] : 0;
        break;
      default: break;
    }
    at += count;
  }

  for (const auto& variable : variables) {
    const auto pointer = module.types.find(variable.pointer_type);
    if (pointer == module.types.end() || pointer->second.op != OpTypePointer) continue;
    std::uint32_t pointee = pointer->second.operands[1];
    if (variable.storage == ClassPushConstant) {
      out.push_constant_size = std::max(out.push_constant_size, module.size_of(pointee));
      continue;
    }
    const auto group = module.decoration(variable.id, DecDescriptorSet);
    const auto binding = module.decoration(variable.id, DecBinding);
    if (!group || !binding) continue;
    // A binding array is the array's element, refused by the layout if it ever comes here.
    auto type = module.types.find(pointee);
    if (type != module.types.end() && (type->second.op == OpTypeArray || type->second.op == OpTypeRuntimeArray)) {
      return std::unexpected("binding arrays (group " + std::to_string(*group) + " binding " +
                             std::to_string(*binding) + ")");
    }
    Binding out_binding{*group, *binding, BindingKind::UniformBuffer};
    const bool read_only = module.decorated(variable.id, DecNonWritable) || module.all_members_read_only(pointee);
    if (variable.storage == ClassStorageBuffer ||
        (variable.storage == ClassUniform && module.decorated(pointee, DecBufferBlock))) {
      out_binding.kind = read_only ? BindingKind::ReadOnlyStorageBuffer : BindingKind::StorageBuffer;
    } else if (variable.storage == ClassUniform) {
      out_binding.kind = BindingKind::UniformBuffer;
    } else if (variable.storage == ClassUniformConstant && type != module.types.end()) {
      if (type->second.op == OpTypeSampler) {
        out_binding.kind = BindingKind::Sampler;
      } else if (type->second.op == OpTypeImage) {
        out_binding.kind = type->second.operands[5] == 2 ? BindingKind::StorageTexture : BindingKind::SampledTexture;
      } else {
        return std::unexpected(std::string("a binding of type ") +
                               (type->second.op == OpTypeSampledImage ? "combined image sampler" : "unknown"));
      }
    } else {
      continue;
    }
    out.bindings.push_back(out_binding);
  }

  for (const auto& spec : specs) {
    auto id = module.decoration(spec.id, DecSpecId);
    if (!id) continue;
    SpecConstant constant;
    constant.id = *id;
    constant.name = module.names.contains(spec.id) ? module.names.at(spec.id) : std::string();
    const auto& type = module.types[spec.type];
    if (type.op == OpTypeBool) {
      constant.type = SpecConstant::Type::Bool;
    } else if (type.op == OpTypeInt) {
      constant.type = type.operands.size() > 1 && type.operands[1] != 0 ? SpecConstant::Type::Int : SpecConstant::Type::Uint;
    } else {
      constant.type = SpecConstant::Type::Float;
    }
    out.spec_constants.push_back(std::move(constant));
  }
  return out;
}

}  // namespace kivra::gpu::vk::spirv
