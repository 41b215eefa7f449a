#pragma once
// What the kernel files share (internal): the tables they register, errors, axes and NumPy
// broadcasting, at plan time over facts and at run time over tensors.

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infer/graph.hpp"

namespace infer::detail {

struct OpEntry {
  std::string_view name;
  Builder build;
};

std::span<const OpEntry> elementwise_ops();
std::span<const OpEntry> shape_ops();
std::span<const OpEntry> reduce_ops();
std::span<const OpEntry> linalg_ops();
std::span<const OpEntry> conv_ops();
std::span<const OpEntry> lstm_ops();
std::span<const OpEntry> spectral_ops();
std::span<const OpEntry> pool_ops();

// memcpy that accepts empty ranges, whose pointers may be null.
inline void copy_bytes(void* to, const void* from, std::size_t n) {
  if (n) std::memcpy(to, from, n);
}

inline base::Report error(std::string message) { return base::Report(std::move(message)); }
inline auto fail(std::string message) { return std::unexpected(base::Report(std::move(message))); }

// An axis in [-rank, rank) made non-negative.
base::Result<std::int64_t> normalise_axis(std::int64_t axis, std::int64_t rank);

// Facts.
std::optional<std::vector<std::int64_t>> constant_ints(const ValueFact* fact);
std::vector<std::int64_t> tensor_ints(const Tensor& tensor);
std::optional<std::vector<Dim>> fixed_dims(std::span<const std::int64_t> shape);
std::optional<std::int64_t> rank_of(const ValueFact* fact);

// The dims a shape-holding input describes, when plan time knows them.
std::optional<std::vector<Dim>> dims_of_shape_input(const ValueFact* fact);

// NumPy broadcasting.
base::Result<std::optional<std::vector<Dim>>> broadcast_facts(std::span<const ValueFact* const> facts);
base::Result<Shape> broadcast_shapes(std::span<const Shape* const> shapes);
// The strides with which `in` is read while walking `out` (0 along broadcast dimensions).
std::vector<std::int64_t> broadcast_strides(const Shape& in, const Shape& out);

// Walks `out` row by row (its last dimension), giving `row(offsets, out_offset, steps, length)`
// the offset of the row's first element in each operand and in `out`, and each operand's step
// along the row (0 or 1).
template <std::size_t N, class Row>
void broadcast_rows(const Shape& out, const std::array<const Shape*, N>& in, Row&& row) {
  const std::size_t rank = out.size();
  std::array<std::vector<std::int64_t>, N> strides;
  for (std::size_t k = 0; k < N; ++k) strides[k] = broadcast_strides(*in[k], out);
  std::int64_t length = rank ? out.back() : 1;
  std::int64_t rows = length ? element_count(out) / length : 0;
  std::array<std::int64_t, N> steps{};
  for (std::size_t k = 0; k < N; ++k) steps[k] = rank ? strides[k][rank - 1] : 0;
  std::vector<std::int64_t> index(rank ? rank - 1 : 0, 0);
  std::array<std::int64_t, N> offsets{};
  std::int64_t out_offset = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    row(offsets, out_offset, steps, length);
    out_offset += length;
    // Odometer over the leading dimensions.
    for (std::size_t d = index.size(); d-- > 0;) {
      if (++index[d] < out[d]) {
        for (std::size_t k = 0; k < N; ++k) offsets[k] += strides[k][d];
        break;
      }
      for (std::size_t k = 0; k < N; ++k) offsets[k] -= strides[k][d] * (out[d] - 1);
      index[d] = 0;
    }
  }
}

// Dims arithmetic for reshape: a product of dims as a fixed factor and a list of symbols.
struct DimProduct {
  std::int64_t factor = 1;
  std::vector<std::string> symbols;
  bool unknown = false;
  void multiply(const Dim& dim);
};

}  // namespace infer::detail
