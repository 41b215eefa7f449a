#include "infer/tensor.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "base/panic.hpp"

namespace infer {

std::string_view dtype_name(DType dtype) {
  switch (dtype) {
    case DType::f32: return "float32";
    case DType::i64: return "int64";
    case DType::boolean: return "bool";
  }
  return "?";
}

std::size_t dtype_size(DType dtype) {
  switch (dtype) {
    case DType::f32: return sizeof(float);
    case DType::i64: return sizeof(std::int64_t);
    case DType::boolean: return sizeof(bool);
  }
  return 1;
}

std::int64_t element_count(std::span<const std::int64_t> shape) {
  std::int64_t count = 1;
  for (auto d : shape) {
    // A count past 64 bits saturates, so that the allocation it asks for fails instead.
    if (__builtin_mul_overflow(count, d, &count)) return std::numeric_limits<std::int64_t>::max();
  }
  return count;
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

Tensor::Tensor() = default;

Tensor::Tensor(DType dtype, Shape shape) {
  reset(dtype, std::move(shape));
  std::fill(data_.begin(), data_.end(), std::byte{0});
}

void Tensor::reset(DType dtype, Shape shape) {
  for (auto d : shape) {
    if (d < 0) base::fatal("infer: negative tensor dimension");
  }
  const auto count = static_cast<std::size_t>(element_count(shape));
  if (count > max_tensor_bytes / dtype_size(dtype)) {
    throw std::length_error("a tensor of " + std::string(dtype_name(dtype)) + shape_text(shape) + " is too large");
  }
  dtype_ = dtype;
  count_ = count;
  shape_ = std::move(shape);
  data_.resize(count_ * dtype_size(dtype_));
}

std::string Tensor::describe() const { return std::string(dtype_name(dtype_)) + shape_text(shape_); }

void Tensor::check_type(DType wanted) const {
  if (wanted != dtype_) base::fatal(type_mismatch(wanted).message());
}

void Tensor::check_count(std::size_t count) const {
  if (count != count_) {
    base::fatal("infer: " + std::to_string(count) + " values given for a tensor of shape " + shape_text(shape_));
  }
}

base::Report Tensor::type_mismatch(DType wanted) const {
  return base::Report("expected a " + std::string(dtype_name(wanted)) + " tensor, got " + describe());
}

std::string Dim::text() const {
  if (fixed_) return std::to_string(value_);
  return symbol_.empty() ? "?" : symbol_;
}

std::string Fact::text() const {
  std::string out(dtype_name(dtype));
  if (!shape) return out + "[..]";
  out += '[';
  for (std::size_t i = 0; i < shape->size(); ++i) {
    if (i) out += ',';
    out += (*shape)[i].text();
  }
  return out + "]";
}

}  // namespace infer
