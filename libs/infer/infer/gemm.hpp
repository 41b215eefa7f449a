#pragma once
// Single-precision matrix products for the kernels (internal). Row-major throughout.

#include <cstdint>

#include "infer/executor.hpp"

namespace infer::detail {

// C[M,N] = A[M,K] · B[K,N] (+ C when `accumulate`). lda, ldb, ldc are row strides.
void sgemm(const Executor& executor, std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
           const float* b, std::int64_t ldb, float* c, std::int64_t ldc, bool accumulate);

// y[N] += W[N,K] · x[K]: the shape of a recurrent step on one sequence.
void sgemv_rows(std::int64_t n, std::int64_t k, const float* w, const float* x, float* y);

// dst[cols, rows] = transpose of src[rows, cols].
void transpose(std::int64_t rows, std::int64_t cols, const float* src, float* dst);

}  // namespace infer::detail
