#pragma once
// Tensors and the facts a plan knows about them before running: element type and shape, where a
// dimension is either a fixed size or a named symbol bound when the plan runs.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"

namespace infer {

// The element types the engine computes with: float32 for data, int64 for shapes and indices,
// bool for masks.
enum class DType : std::uint8_t { f32, i64, boolean };

std::string_view dtype_name(DType dtype);  // "float32", "int64", "bool"
std::size_t dtype_size(DType dtype);

template <class T>
concept Element = std::same_as<T, float> || std::same_as<T, std::int64_t> || std::same_as<T, bool>;

template <Element T>
constexpr DType dtype_of() {
  if constexpr (std::same_as<T, float>) return DType::f32;
  else if constexpr (std::same_as<T, std::int64_t>) return DType::i64;
  else return DType::boolean;
}

using Shape = std::vector<std::int64_t>;

// Saturates at the largest 64-bit count instead of overflowing.
std::int64_t element_count(std::span<const std::int64_t> shape);
// The most one tensor may hold. Shapes come from models, so a larger one is the run's error
// (a tensor refuses it with std::length_error, which the runs turn into an error value).
inline constexpr std::size_t max_tensor_bytes = std::size_t{1} << 32;
std::string shape_text(std::span<const std::int64_t> shape);  // "[2,3]"

class Tensor;
namespace detail {
struct TensorAccess;
}

// A dense row-major tensor that owns its elements.
class Tensor {
 public:
  // A float32 tensor of shape [0].
  Tensor();
  // Zero-filled.
  Tensor(DType dtype, Shape shape);

  // Copies `values`, whose count must match the shape (a mismatch is a programming fault).
  template <Element T>
  static Tensor from(Shape shape, std::span<const T> values) {
    Tensor tensor(dtype_of<T>(), std::move(shape));
    tensor.check_count(values.size());
    auto out = tensor.values<T>();
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i];
    return tensor;
  }
  template <Element T>
  static Tensor from(Shape shape, std::initializer_list<T> values) {
    return from<T>(std::move(shape), std::span<const T>(values.begin(), values.size()));
  }
  template <Element T>
  static Tensor from(Shape shape, const std::vector<T>& values)
    requires(!std::same_as<T, bool>)
  {
    return from<T>(std::move(shape), std::span<const T>(values));
  }
  template <Element T>
  static Tensor scalar(T value) {
    return from<T>({}, std::span<const T>(&value, 1));
  }

  DType dtype() const { return dtype_; }
  const Shape& shape() const { return shape_; }
  std::size_t rank() const { return shape_.size(); }
  std::size_t size() const { return count_; }

  // The elements; asking for the wrong type is a programming fault (check `dtype()` or use
  // `checked_values`).
  template <Element T>
  std::span<const T> values() const {
    check_type(dtype_of<T>());
    return {reinterpret_cast<const T*>(data_.data()), count_};
  }
  template <Element T>
  std::span<T> values() {
    check_type(dtype_of<T>());
    return {reinterpret_cast<T*>(data_.data()), count_};
  }
  template <Element T>
  base::Result<std::span<const T>> checked_values() const {
    if (dtype_ != dtype_of<T>()) return std::unexpected(type_mismatch(dtype_of<T>()));
    return values<T>();
  }

  // Gives the tensor a new type and shape, keeping its storage where it is large enough. The
  // elements are then unspecified; whoever resets a tensor writes all of them.
  void reset(DType dtype, Shape shape);

  std::span<const std::byte> bytes() const { return {data_.data(), count_ * dtype_size(dtype_)}; }
  std::span<std::byte> bytes() { return {data_.data(), count_ * dtype_size(dtype_)}; }

  // "float32[2,3]"
  std::string describe() const;

 private:
  friend struct detail::TensorAccess;
  void check_type(DType wanted) const;
  void check_count(std::size_t count) const;
  base::Report type_mismatch(DType wanted) const;

  DType dtype_ = DType::f32;
  Shape shape_{0};
  std::size_t count_ = 0;
  std::vector<std::byte> data_;  // operator new aligns it for every element type
};

// One dimension of a planned shape: a fixed size, or a symbol ("batch") whose value each run
// takes from its inputs. A symbol with an empty name is a dimension nothing is known about.
class Dim {
 public:
  Dim(std::int64_t value) : value_(value) {}  // NOLINT: sizes read naturally as Dims
  Dim(int value) : value_(value) {}           // NOLINT
  static Dim symbol(std::string name) {
    Dim dim(0);
    dim.fixed_ = false;
    dim.symbol_ = std::move(name);
    return dim;
  }
  static Dim unknown() { return symbol(""); }

  bool is_fixed() const { return fixed_; }
  std::int64_t value() const { return value_; }
  const std::string& symbol_name() const { return symbol_; }
  std::string text() const;  // "576", "batch", "?"

  bool operator==(const Dim& other) const = default;

 private:
  bool fixed_ = true;
  std::int64_t value_ = 0;
  std::string symbol_;
};

// What is known of a value before running: its type and, when known, its shape.
struct Fact {
  DType dtype = DType::f32;
  std::optional<std::vector<Dim>> shape;  // none: even the rank is unknown

  std::string text() const;  // "float32[batch,576]", "int64[?]", "float32[..]"
  bool operator==(const Fact& other) const = default;
};

// A named input or output of a model or plan.
struct ValueInfo {
  std::string name;
  Fact fact;
};

}  // namespace infer
