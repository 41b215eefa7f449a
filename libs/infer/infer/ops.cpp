#include "infer/ops.hpp"

#include <algorithm>
#include <map>

namespace infer::detail {

bool ValueFact::fully_known() const {
  if (!dtype || !shape) return false;
  return std::all_of(shape->begin(), shape->end(), [](const Dim& d) { return d.is_fixed(); });
}

std::optional<Shape> ValueFact::fixed_shape() const {
  if (!shape) return std::nullopt;
  Shape out;
  for (const Dim& d : *shape) {
    if (!d.is_fixed()) return std::nullopt;
    out.push_back(d.value());
  }
  return out;
}

ValueFact fact_of(std::shared_ptr<const Tensor> constant) {
  ValueFact fact;
  fact.dtype = constant->dtype();
  fact.shape = fixed_dims(constant->shape());
  if (constant->dtype() == DType::i64 && constant->rank() <= 1) {
    std::vector<Dim> dims;
    for (auto v : constant->values<std::int64_t>()) dims.emplace_back(v);
    fact.dims_value = std::move(dims);
  }
  fact.constant = std::move(constant);
  return fact;
}

ValueFact fact_of(DType dtype, std::optional<std::vector<Dim>> shape) {
  ValueFact fact;
  fact.dtype = dtype;
  fact.shape = std::move(shape);
  return fact;
}

std::string Node::label() const { return "`" + name + "` (" + op + ")"; }

const Attribute* OpContext::attribute(std::string_view name) const {
  auto found = node.attributes.find(name);
  return found == node.attributes.end() ? nullptr : &found->second;
}

namespace {
template <class T>
base::Result<T> get_attr(const OpContext& context, std::string_view name, std::optional<T> fallback,
                         std::string_view kind) {
  const Attribute* attribute = context.attribute(name);
  if (!attribute) {
    if (fallback) return *fallback;
    return fail("missing attribute `" + std::string(name) + "`");
  }
  if (const T* value = std::get_if<T>(attribute)) return *value;
  return fail("attribute `" + std::string(name) + "` is not " + std::string(kind));
}
}  // namespace

base::Result<std::int64_t> OpContext::attr_int(std::string_view name, std::optional<std::int64_t> fallback) const {
  return get_attr<std::int64_t>(*this, name, fallback, "an integer");
}
base::Result<float> OpContext::attr_float(std::string_view name, std::optional<float> fallback) const {
  return get_attr<float>(*this, name, fallback, "a float");
}
base::Result<std::string> OpContext::attr_string(std::string_view name, std::optional<std::string> fallback) const {
  return get_attr<std::string>(*this, name, std::move(fallback), "a string");
}
base::Result<std::vector<std::int64_t>> OpContext::attr_ints(std::string_view name,
                                                             std::optional<std::vector<std::int64_t>> fallback) const {
  return get_attr<std::vector<std::int64_t>>(*this, name, std::move(fallback), "a list of integers");
}
base::Result<std::vector<float>> OpContext::attr_floats(std::string_view name) const {
  return get_attr<std::vector<float>>(*this, name, std::nullopt, "a list of floats");
}
base::Result<std::vector<std::string>> OpContext::attr_strings(std::string_view name) const {
  return get_attr<std::vector<std::string>>(*this, name, std::nullopt, "a list of strings");
}
base::Result<std::shared_ptr<const Tensor>> OpContext::attr_tensor(std::string_view name) const {
  return get_attr<std::shared_ptr<const Tensor>>(*this, name, std::nullopt, "a tensor");
}

base::Result<DType> OpContext::input_type(std::size_t i, std::initializer_list<DType> allowed) const {
  const ValueFact* fact = input(i);
  if (!fact) return fail("input " + std::to_string(i) + " is missing");
  if (!fact->dtype) return fail("the type of input " + std::to_string(i) + " is unknown");
  if (std::find(allowed.begin(), allowed.end(), *fact->dtype) == allowed.end()) {
    return fail("unsupported data type " + std::string(dtype_name(*fact->dtype)) + " of input " + std::to_string(i));
  }
  return *fact->dtype;
}

Builder find_op(std::string_view op) {
  // Never destroyed: a planning thread may still be reading it while the process exits.
  static const auto& table = *[] {
    auto* map = new std::map<std::string, Builder, std::less<>>;
    for (auto list :
         {elementwise_ops(), shape_ops(), reduce_ops(), linalg_ops(), conv_ops(), lstm_ops(), spectral_ops(), pool_ops()}) {
      for (const OpEntry& entry : list) map->emplace(entry.name, entry.build);
    }
    return map;
  }();
  auto found = table.find(op);
  return found == table.end() ? nullptr : found->second;
}

bool is_passthrough(const Node& node) {
  if (node.op == "Identity") return true;
  // Dropout does nothing at inference; its mask output, when asked for, keeps the node.
  return node.op == "Dropout" && (node.outputs.size() < 2 || node.outputs[1] < 0);
}

base::Result<std::int64_t> normalise_axis(std::int64_t axis, std::int64_t rank) {
  if (axis < -rank || axis >= rank) {
    return fail("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
  }
  return axis < 0 ? axis + rank : axis;
}

std::optional<std::vector<std::int64_t>> constant_ints(const ValueFact* fact) {
  if (!fact || !fact->constant || fact->constant->dtype() != DType::i64) return std::nullopt;
  return tensor_ints(*fact->constant);
}

std::vector<std::int64_t> tensor_ints(const Tensor& tensor) {
  auto values = tensor.values<std::int64_t>();
  return {values.begin(), values.end()};
}

std::optional<std::vector<Dim>> fixed_dims(std::span<const std::int64_t> shape) {
  return std::vector<Dim>(shape.begin(), shape.end());
}

std::optional<std::int64_t> rank_of(const ValueFact* fact) {
  if (!fact || !fact->shape) return std::nullopt;
  return static_cast<std::int64_t>(fact->shape->size());
}

std::optional<std::vector<Dim>> dims_of_shape_input(const ValueFact* fact) {
  if (!fact) return std::nullopt;
  if (fact->dims_value) return fact->dims_value;
  // Nothing is known of the elements, but a known length still gives the rank.
  if (fact->shape && fact->shape->size() == 1 && (*fact->shape)[0].is_fixed()) {
    return std::vector<Dim>(static_cast<std::size_t>((*fact->shape)[0].value()), Dim::unknown());
  }
  return std::nullopt;
}

base::Result<std::optional<std::vector<Dim>>> broadcast_facts(std::span<const ValueFact* const> facts) {
  std::size_t rank = 0;
  for (const ValueFact* fact : facts) {
    if (!fact->shape) return std::optional<std::vector<Dim>>();
    rank = std::max(rank, fact->shape->size());
  }
  std::vector<Dim> out(rank, Dim(1));
  for (const ValueFact* fact : facts) {
    const auto& dims = *fact->shape;
    std::size_t offset = rank - dims.size();
    for (std::size_t i = 0; i < dims.size(); ++i) {
      Dim& o = out[offset + i];
      const Dim& d = dims[i];
      if (d.is_fixed() && d.value() == 1) continue;
      if (o.is_fixed() && o.value() == 1) {
        o = d;
      } else if (o.is_fixed() && d.is_fixed()) {
        if (o.value() != d.value()) {
          return fail("cannot broadcast dimension " + std::to_string(o.value()) + " with " + std::to_string(d.value()));
        }
      } else if (d.is_fixed()) {
        o = d;  // a symbol must then be 1 or this size
      } else if (!o.is_fixed() && o != d) {
        o = Dim::unknown();
      }
    }
  }
  return std::optional<std::vector<Dim>>(std::move(out));
}

base::Result<Shape> broadcast_shapes(std::span<const Shape* const> shapes) {
  std::size_t rank = 0;
  for (const Shape* s : shapes) rank = std::max(rank, s->size());
  Shape out(rank, 1);
  for (const Shape* s : shapes) {
    std::size_t offset = rank - s->size();
    for (std::size_t i = 0; i < s->size(); ++i) {
      std::int64_t& o = out[offset + i];
      std::int64_t d = (*s)[i];
      if (d == 1) continue;
      if (o == 1) {
        o = d;
      } else if (o != d) {
        return fail("cannot broadcast shape " + shape_text(*s) + " to " + shape_text(out));
      }
    }
  }
  return out;
}

std::vector<std::int64_t> broadcast_strides(const Shape& in, const Shape& out) {
  std::vector<std::int64_t> strides(out.size(), 0);
  std::int64_t stride = 1;
  std::size_t offset = out.size() - in.size();
  for (std::size_t i = in.size(); i-- > 0;) {
    strides[offset + i] = in[i] == 1 ? 0 : stride;
    stride *= in[i];
  }
  return strides;
}

void DimProduct::multiply(const Dim& dim) {
  if (dim.is_fixed()) {
    factor *= dim.value();
  } else if (dim.symbol_name().empty()) {
    unknown = true;
  } else {
    symbols.push_back(dim.symbol_name());
  }
}

}  // namespace infer::detail
