#include "infer/gemm.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace infer::detail {
namespace {

constexpr std::int64_t kRows = 6;   // rows of C per micro-kernel
constexpr std::int64_t kCols = 16;  // columns of C per micro-kernel (one packed panel of B)
constexpr std::int64_t kDepth = 256;  // K per pass, so a panel slice stays in the L1 cache

// The tile kernel has a hand-written AVX2 form besides the generic one (whose clones are
// INFER_CLONES's), which keeps the whole 6 × 16 tile in registers, picked at run time by the
// processor's features.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define INFER_AVX2 __attribute__((target("avx2,fma")))
#elif defined(__x86_64__)
#define INFER_AVX2 __attribute__((target("avx2,fma"), no_sanitize("address", "undefined")))
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define INFER_AVX512 __attribute__((target("avx512f")))
#elif defined(__x86_64__)
#define INFER_AVX512 __attribute__((target("avx512f"), no_sanitize("address", "undefined")))
#endif

// Adds the tile `acc` (kRows × kCols) to the `rows` × `cols` corner of C, or stores it there
// when `add` is false.
void add_tile(const float* acc, float* c, std::int64_t ldc, std::int64_t rows, std::int64_t cols, bool add) {
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = c + r * ldc;
    if (add) {
      for (std::int64_t j = 0; j < cols; ++j) row[j] += acc[r * kCols + j];
    } else {
      for (std::int64_t j = 0; j < cols; ++j) row[j] = acc[r * kCols + j];
    }
  }
}

// acc(6×16) = packed A (k steps of 6 rows) · panel (k rows of 16, `step` floats apart), then
// added to C (stored into it when `add` is false).
INFER_CLONES void micro_kernel(std::int64_t k, const float* a, const float* panel, std::int64_t step, float* c,
                               std::int64_t ldc, std::int64_t rows, std::int64_t cols, bool add) {
  float acc[kRows * kCols] = {};
  for (std::int64_t p = 0; p < k; ++p) {
    const float* b = panel + p * step;
    const float* v = a + p * kRows;
    for (std::int64_t r = 0; r < kRows; ++r) {
      for (std::int64_t j = 0; j < kCols; ++j) acc[r * kCols + j] += v[r] * b[j];
    }
  }
  add_tile(acc, c, ldc, rows, cols, add);
}

#ifdef INFER_AVX2
INFER_AVX2 void micro_kernel_avx2(std::int64_t k, const float* a, const float* panel, std::int64_t step, float* c,
                                  std::int64_t ldc, std::int64_t rows, std::int64_t cols, bool add) {
  __m256 c00 = _mm256_setzero_ps(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00, c31 = c00,
         c40 = c00, c41 = c00, c50 = c00, c51 = c00;
  for (std::int64_t p = 0; p < k; ++p) {
    const __m256 b0 = _mm256_loadu_ps(panel + p * step), b1 = _mm256_loadu_ps(panel + p * step + 8);
    const float* v = a + p * kRows;
    __m256 x = _mm256_broadcast_ss(v);
    c00 = _mm256_fmadd_ps(x, b0, c00), c01 = _mm256_fmadd_ps(x, b1, c01);
    x = _mm256_broadcast_ss(v + 1);
    c10 = _mm256_fmadd_ps(x, b0, c10), c11 = _mm256_fmadd_ps(x, b1, c11);
    x = _mm256_broadcast_ss(v + 2);
    c20 = _mm256_fmadd_ps(x, b0, c20), c21 = _mm256_fmadd_ps(x, b1, c21);
    x = _mm256_broadcast_ss(v + 3);
    c30 = _mm256_fmadd_ps(x, b0, c30), c31 = _mm256_fmadd_ps(x, b1, c31);
    x = _mm256_broadcast_ss(v + 4);
    c40 = _mm256_fmadd_ps(x, b0, c40), c41 = _mm256_fmadd_ps(x, b1, c41);
    x = _mm256_broadcast_ss(v + 5);
    c50 = _mm256_fmadd_ps(x, b0, c50), c51 = _mm256_fmadd_ps(x, b1, c51);
  }
  const __m256 tile[kRows][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
  if (cols == kCols) {
    for (std::int64_t r = 0; r < rows; ++r) {
      float* row = c + r * ldc;
      if (add) {
        _mm256_storeu_ps(row, _mm256_add_ps(_mm256_loadu_ps(row), tile[r][0]));
        _mm256_storeu_ps(row + 8, _mm256_add_ps(_mm256_loadu_ps(row + 8), tile[r][1]));
      } else {
        _mm256_storeu_ps(row, tile[r][0]);
        _mm256_storeu_ps(row + 8, tile[r][1]);
      }
    }
    return;
  }
  alignas(32) float acc[kRows * kCols];
  for (std::int64_t r = 0; r < kRows; ++r) {
    _mm256_store_ps(acc + r * kCols, tile[r][0]);
    _mm256_store_ps(acc + r * kCols + 8, tile[r][1]);
  }
  add_tile(acc, c, ldc, rows, cols, add);
}

using TileKernel = void (*)(std::int64_t, const float*, const float*, std::int64_t, float*, std::int64_t, std::int64_t,
                            std::int64_t, bool);

// Two full neighbouring panels at once (a 6 × 32 tile of C) in AVX-512: each sum is made in the
// same order, with the same fused steps, as by the AVX2 tile kernel, so the results are the same
// to the bit.
INFER_AVX512 void micro_kernel_pair_avx512(std::int64_t k, const float* a, const float* left, const float* right, float* c,
                                           std::int64_t ldc, std::int64_t rows, bool add) {
  __m512 acc[kRows][2];
  for (auto& row : acc) row[0] = row[1] = _mm512_setzero_ps();
  for (std::int64_t p = 0; p < k; ++p) {
    const __m512 b0 = _mm512_loadu_ps(left + p * kCols), b1 = _mm512_loadu_ps(right + p * kCols);
    const float* v = a + p * kRows;
    for (std::int64_t r = 0; r < kRows; ++r) {
      const __m512 x = _mm512_set1_ps(v[r]);
      acc[r][0] = _mm512_fmadd_ps(x, b0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_ps(x, b1, acc[r][1]);
    }
  }
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = c + r * ldc;
    if (add) {
      _mm512_storeu_ps(row, _mm512_add_ps(_mm512_loadu_ps(row), acc[r][0]));
      _mm512_storeu_ps(row + kCols, _mm512_add_ps(_mm512_loadu_ps(row + kCols), acc[r][1]));
    } else {
      _mm512_storeu_ps(row, acc[r][0]);
      _mm512_storeu_ps(row + kCols, acc[r][1]);
    }
  }
}

bool has_avx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
  }();
  return has;
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

TileKernel tile_kernel() { return has_avx2() ? micro_kernel_avx2 : micro_kernel; }

// add_taps at stride 1, 32 outputs at a time in registers.
INFER_AVX2 void add_taps_avx2(float* row, std::int64_t first, std::int64_t last, const float* const* from,
                              const float* taps, std::int64_t count) {
  std::int64_t o = first;
  for (; o + 32 <= last; o += 32) {
    __m256 a0 = _mm256_loadu_ps(row + o), a1 = _mm256_loadu_ps(row + o + 8), a2 = _mm256_loadu_ps(row + o + 16),
           a3 = _mm256_loadu_ps(row + o + 24);
    for (std::int64_t t = 0; t < count; ++t) {
      const __m256 w = _mm256_broadcast_ss(taps + t);
      const float* f = from[t] + (o - first);
      a0 = _mm256_fmadd_ps(w, _mm256_loadu_ps(f), a0);
      a1 = _mm256_fmadd_ps(w, _mm256_loadu_ps(f + 8), a1);
      a2 = _mm256_fmadd_ps(w, _mm256_loadu_ps(f + 16), a2);
      a3 = _mm256_fmadd_ps(w, _mm256_loadu_ps(f + 24), a3);
    }
    _mm256_storeu_ps(row + o, a0);
    _mm256_storeu_ps(row + o + 8, a1);
    _mm256_storeu_ps(row + o + 16, a2);
    _mm256_storeu_ps(row + o + 24, a3);
  }
  for (; o + 8 <= last; o += 8) {
    __m256 a = _mm256_loadu_ps(row + o);
    for (std::int64_t t = 0; t < count; ++t) {
      a = _mm256_fmadd_ps(_mm256_broadcast_ss(taps + t), _mm256_loadu_ps(from[t] + (o - first)), a);
    }
    _mm256_storeu_ps(row + o, a);
  }
  for (; o < last; ++o) {
    float a = row[o];
    for (std::int64_t t = 0; t < count; ++t) a = std::fma(taps[t], from[t][o - first], a);
    row[o] = a;
  }
}

// add_taps at stride 1 in AVX-512, 64 outputs at a time in registers and the last few under a
// mask; each output's sum is made in the same order, with the same fused steps, as above.
INFER_AVX512 void add_taps_avx512(float* row, std::int64_t first, std::int64_t last, const float* const* from,
                                  const float* taps, std::int64_t count) {
  std::int64_t o = first;
  for (; o + 64 <= last; o += 64) {
    __m512 a0 = _mm512_loadu_ps(row + o), a1 = _mm512_loadu_ps(row + o + 16), a2 = _mm512_loadu_ps(row + o + 32),
           a3 = _mm512_loadu_ps(row + o + 48);
    for (std::int64_t t = 0; t < count; ++t) {
      const __m512 w = _mm512_set1_ps(taps[t]);
      const float* f = from[t] + (o - first);
      a0 = _mm512_fmadd_ps(w, _mm512_loadu_ps(f), a0);
      a1 = _mm512_fmadd_ps(w, _mm512_loadu_ps(f + 16), a1);
      a2 = _mm512_fmadd_ps(w, _mm512_loadu_ps(f + 32), a2);
      a3 = _mm512_fmadd_ps(w, _mm512_loadu_ps(f + 48), a3);
    }
    _mm512_storeu_ps(row + o, a0);
    _mm512_storeu_ps(row + o + 16, a1);
    _mm512_storeu_ps(row + o + 32, a2);
    _mm512_storeu_ps(row + o + 48, a3);
  }
  for (; o < last; o += 16) {
    const __mmask16 mask = last - o >= 16 ? __mmask16(0xFFFF) : __mmask16((1U << (last - o)) - 1);
    __m512 a = _mm512_maskz_loadu_ps(mask, row + o);
    for (std::int64_t t = 0; t < count; ++t) {
      a = _mm512_fmadd_ps(_mm512_set1_ps(taps[t]), _mm512_maskz_loadu_ps(mask, from[t] + (o - first)), a);
    }
    _mm512_mask_storeu_ps(row + o, mask, a);
  }
}

// The even elements of f[0, 16).
INFER_AVX2 inline __m256 evens(const float* f) {
  const __m256 mixed = _mm256_shuffle_ps(_mm256_loadu_ps(f), _mm256_loadu_ps(f + 8), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

// add_taps at stride 2, 16 outputs at a time in registers. A block reads one element past its
// last output's, so it is taken only when another output follows it; the rest go one by one.
INFER_AVX2 void add_taps_avx2_stride2(float* row, std::int64_t first, std::int64_t last, const float* const* from,
                                      const float* taps, std::int64_t count) {
  std::int64_t o = first;
  for (; o + 16 < last; o += 16) {
    __m256 a0 = _mm256_loadu_ps(row + o), a1 = _mm256_loadu_ps(row + o + 8);
    for (std::int64_t t = 0; t < count; ++t) {
      const __m256 w = _mm256_broadcast_ss(taps + t);
      const float* f = from[t] + 2 * (o - first);
      a0 = _mm256_fmadd_ps(w, evens(f), a0);
      a1 = _mm256_fmadd_ps(w, evens(f + 16), a1);
    }
    _mm256_storeu_ps(row + o, a0);
    _mm256_storeu_ps(row + o + 8, a1);
  }
  for (; o < last; ++o) {
    float a = row[o];
    for (std::int64_t t = 0; t < count; ++t) a = std::fma(taps[t], from[t][2 * (o - first)], a);
    row[o] = a;
  }
}
// One output row of a 3×3 depthwise map at stride 1 from `Lines` zero-padded input rows (output
// o reads columns o, o + 1, o + 2 of each), with their kernel rows' taps, 32 outputs at a time in
// registers and the last few under a mask. Each sum starts at the bias and adds the taps in
// order, with the same fused steps as add_taps; ReLU, when asked for, is applied before the
// store, with zero's sign made positive and NaN kept as the operator does.
template <int Lines>
INFER_AVX512 void depthwise3_row_avx512(float* out, std::int64_t ow, const float* const* lines, const float* taps,
                                        float bias, bool relu) {
  __m512 w[Lines * 3];
  for (int t = 0; t < Lines * 3; ++t) w[t] = _mm512_set1_ps(taps[t]);
  const __m512 b = _mm512_set1_ps(bias), zero = _mm512_setzero_ps();
  std::int64_t o = 0;
  for (; o + 32 <= ow; o += 32) {
    __m512 a0 = b, a1 = b;
    for (int l = 0; l < Lines; ++l) {
      const float* f = lines[l] + o;
      for (int j = 0; j < 3; ++j) {
        a0 = _mm512_fmadd_ps(w[l * 3 + j], _mm512_loadu_ps(f + j), a0);
        a1 = _mm512_fmadd_ps(w[l * 3 + j], _mm512_loadu_ps(f + 16 + j), a1);
      }
    }
    if (relu) {
      a0 = _mm512_add_ps(_mm512_maskz_max_ps(0xFFFF, zero, a0), zero);
      a1 = _mm512_add_ps(_mm512_maskz_max_ps(0xFFFF, zero, a1), zero);
    }
    _mm512_storeu_ps(out + o, a0);
    _mm512_storeu_ps(out + o + 16, a1);
  }
  for (; o < ow; o += 16) {
    const __mmask16 mask = ow - o >= 16 ? __mmask16(0xFFFF) : __mmask16((1U << (ow - o)) - 1);
    __m512 a = b;
    for (int l = 0; l < Lines; ++l) {
      for (int j = 0; j < 3; ++j) a = _mm512_fmadd_ps(w[l * 3 + j], _mm512_maskz_loadu_ps(mask, lines[l] + o + j), a);
    }
    if (relu) a = _mm512_add_ps(_mm512_maskz_max_ps(0xFFFF, zero, a), zero);
    _mm512_mask_storeu_ps(out + o, mask, a);
  }
}
// max_pool_pairs in AVX-512, 16 outputs at a time: the window's four values are taken in the
// order of the max pool's taps, each replacing the maximum when greater or NaN.
INFER_AVX512 std::int64_t max_pool_pairs_avx512(const float* top, const float* bottom, float* out, std::int64_t n) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  std::int64_t o = 0;
  for (; o + 16 <= n; o += 16) {
    __m512 best = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    for (const float* row : {top, bottom}) {
      const __m512 a = _mm512_loadu_ps(row + 2 * o), b = _mm512_loadu_ps(row + 2 * o + 16);
      for (const __m512i& pick : {even, odd}) {
        const __m512 v = _mm512_permutex2var_ps(a, pick, b);
        const __mmask16 take = _mm512_cmp_ps_mask(v, best, _CMP_GT_OQ) | _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
        best = _mm512_mask_blend_ps(take, best, v);
      }
    }
    _mm512_storeu_ps(out + o, best);
  }
  return o;
}
#else
using TileKernel = void (*)(std::int64_t, const float*, const float*, std::int64_t, float*, std::int64_t, std::int64_t,
                            std::int64_t, bool);
TileKernel tile_kernel() { return micro_kernel; }
bool has_avx2() { return false; }
bool has_avx512() { return false; }
void micro_kernel_pair_avx512(std::int64_t, const float*, const float*, const float*, float*, std::int64_t, std::int64_t, bool) {}
#endif

// add_taps in blocks of outputs, each summed over all the taps before it is stored.
INFER_CLONES void add_taps_blocked(float* row, std::int64_t first, std::int64_t last, const float* const* from,
                                   const float* taps, std::int64_t count, std::int64_t stride) {
  constexpr std::int64_t kBlock = 16;
  for (std::int64_t o0 = first; o0 < last; o0 += kBlock) {
    const std::int64_t n = std::min(kBlock, last - o0);
    float acc[kBlock];
    for (std::int64_t b = 0; b < n; ++b) acc[b] = row[o0 + b];
    for (std::int64_t t = 0; t < count; ++t) {
      const float w = taps[t];
      const float* f = from[t] + (o0 - first) * stride;
      if (n == kBlock) {
        for (std::int64_t b = 0; b < kBlock; ++b) acc[b] += w * f[b * stride];
      } else {
        for (std::int64_t b = 0; b < n; ++b) acc[b] += w * f[b * stride];
      }
    }
    for (std::int64_t b = 0; b < n; ++b) row[o0 + b] = acc[b];
  }
}

// Packs `rows` (at most kRows) rows of A[:, p0:p0+depth] step by step, zero-padded to kRows.
void pack_rows(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t depth, float* dst) {
  for (std::int64_t r = 0; r < kRows; ++r) {
    if (r >= rows) {
      for (std::int64_t p = 0; p < depth; ++p) dst[p * kRows + r] = 0.0f;
      continue;
    }
    const float* src = a + r * lda;
    for (std::int64_t p = 0; p < depth; ++p) dst[p * kRows + r] = src[p];
  }
}

// C row += a * B row, for products with too few rows to pay for packing.
INFER_CLONES void axpy_rows(std::int64_t n, std::int64_t k, const float* a, const float* b, std::int64_t ldb, float* c) {
  for (std::int64_t p = 0; p < k; ++p) {
    float v = a[p];
    const float* row = b + p * ldb;
    for (std::int64_t j = 0; j < n; ++j) c[j] += v * row[j];
  }
}

INFER_CLONES float dot(std::int64_t k, const float* x, const float* y) {
  float lanes[16] = {};
  std::int64_t p = 0;
  for (; p + 16 <= k; p += 16) {
    for (int l = 0; l < 16; ++l) lanes[l] += x[p + l] * y[p + l];
  }
  float sum = 0;
  for (; p < k; ++p) sum += x[p] * y[p];
  for (float l : lanes) sum += l;
  return sum;
}

// The products too small for the tile kernel (fewer than 6 rows or 16 columns), added to C.
void sgemm_untiled(const Executor& executor, std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
                   const float* b, std::int64_t ldb, float* c, std::int64_t ldc) {
  if (k <= 0) return;
  // A long, thin product (a fully connected layer on one row) has too few rows to share out:
  // its depth is cut into slices instead, each summed on its own and then added in order.
  const auto slices = static_cast<std::int64_t>(std::min<std::size_t>(executor.concurrency() * 2, static_cast<std::size_t>(k / 512)));
  if (m < static_cast<std::int64_t>(executor.concurrency()) && slices > 1) {
    const std::int64_t depth = (k + slices - 1) / slices;
    std::vector<float> partial(static_cast<std::size_t>(slices * m * n), 0.0f);
    executor.parallel_for(static_cast<std::size_t>(slices), 1, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t t = lo; t < hi; ++t) {
        const std::int64_t p0 = static_cast<std::int64_t>(t) * depth, p1 = std::min(k, p0 + depth);
        for (std::int64_t i = 0; i < m; ++i) {
          axpy_rows(n, p1 - p0, a + i * lda + p0, b + p0 * ldb, ldb, partial.data() + (static_cast<std::int64_t>(t) * m + i) * n);
        }
      }
    });
    for (std::int64_t t = 0; t < slices; ++t) {
      for (std::int64_t i = 0; i < m; ++i) {
        const float* from = partial.data() + (t * m + i) * n;
        float* row = c + i * ldc;
        for (std::int64_t j = 0; j < n; ++j) row[j] += from[j];
      }
    }
    return;
  }
  executor.parallel_for(static_cast<std::size_t>(m), 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) axpy_rows(n, k, a + i * lda, b, ldb, c + i * ldc);
  });
}

}  // namespace

void sgemm(const Executor& executor, std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
           const float* b, std::int64_t ldb, float* c, std::int64_t ldc, bool accumulate, const Epilogue* epilogue) {
  if (m <= 0 || n <= 0) return;
  const bool tiled = k > 0 && m >= kRows && n >= kCols;
  // The tile kernel's first pass stores its results; the other paths add to C.
  if (!accumulate && !tiled) {
    for (std::int64_t i = 0; i < m; ++i) std::fill_n(c + i * ldc, n, 0.0f);
  }
  if (!tiled) {
    sgemm_untiled(executor, m, n, k, a, lda, b, ldb, c, ldc);
    if (epilogue) (*epilogue)(0, m, 0, n);
    return;
  }
  const std::int64_t panels = (n + kCols - 1) / kCols;
  const std::int64_t row_blocks = (m + kRows - 1) / kRows;
  // Every element of a pass's panels is written before it is read.
  thread_local std::vector<float> keep;
  const Scratch packed(keep, static_cast<std::size_t>(panels * kCols * std::min(k, kDepth)));
  for (std::int64_t p0 = 0; p0 < k; p0 += kDepth) {
    const std::int64_t depth = std::min(kDepth, k - p0);
    const bool last_pass = p0 + depth >= k;
    // Pack B[p0:p0+depth, :] into panels of 16 columns, zero-padded at the right edge. A full
    // panel's rows are copied by a move of fixed size, which the compiler keeps in registers
    // instead of calling memcpy for each 64 bytes.
    executor.parallel_for(static_cast<std::size_t>(panels), 4, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t j = lo; j < hi; ++j) {
        std::int64_t col = static_cast<std::int64_t>(j) * kCols;
        std::int64_t width = std::min(kCols, n - col);
        float* dst = packed.data() + j * depth * kCols;
        const float* src = b + p0 * ldb + col;
        if (width == kCols) {
          for (std::int64_t p = 0; p < depth; ++p) std::memcpy(dst + p * kCols, src + p * ldb, kCols * sizeof(float));
          continue;
        }
        for (std::int64_t p = 0; p < depth; ++p) {
          std::copy(src + p * ldb, src + p * ldb + width, dst + p * kCols);
          std::fill(dst + p * kCols + width, dst + (p + 1) * kCols, 0.0f);
        }
      }
    });
    // Each task owns a tile of C (a band of rows by a group of panels), so no two threads write
    // the same element.
    constexpr std::int64_t kGroup = 8;
    const std::int64_t groups = (panels + kGroup - 1) / kGroup;
    executor.parallel_for(static_cast<std::size_t>(row_blocks * groups), 1, [&](std::size_t lo, std::size_t hi) {
      const TileKernel kernel = tile_kernel();
      const bool pairs = has_avx512();
      alignas(32) float rows_packed[kRows * kDepth];
      std::int64_t packed_block = -1;
      for (std::size_t t = lo; t < hi; ++t) {
        std::int64_t block = static_cast<std::int64_t>(t) / groups;
        std::int64_t row = block * kRows;
        std::int64_t rows = std::min(kRows, m - row);
        if (block != packed_block) {
          pack_rows(a + row * lda + p0, lda, rows, depth, rows_packed);
          packed_block = block;
        }
        std::int64_t first = static_cast<std::int64_t>(t) % groups * kGroup;
        const std::int64_t end = std::min(panels, first + kGroup);
        for (std::int64_t j = first; j < end; ++j) {
          std::int64_t col = j * kCols;
          const float* panel = packed.data() + j * depth * kCols;
          if (pairs && j + 1 < end && col + 2 * kCols <= n) {
            micro_kernel_pair_avx512(depth, rows_packed, panel, panel + depth * kCols, c + row * ldc + col, ldc, rows,
                                     accumulate || p0 > 0);
            ++j;
            continue;
          }
          kernel(depth, rows_packed, panel, kCols, c + row * ldc + col, ldc, rows, std::min(kCols, n - col), accumulate || p0 > 0);
        }
        if (epilogue && last_pass) (*epilogue)(row, rows, first * kCols, std::min(n, (first + kGroup) * kCols) - first * kCols);
      }
    });
  }
}

TapSpan tap_span(std::int64_t shift, std::int64_t stride, std::int64_t in, std::int64_t out) {
  const std::int64_t first = std::clamp<std::int64_t>((-shift + stride - 1) / stride, 0, out);
  const std::int64_t last = std::clamp<std::int64_t>((in - 1 - shift) >= 0 ? (in - 1 - shift) / stride + 1 : 0, first, out);
  return {shift, first, last};
}

void add_taps(float* row, std::int64_t first, std::int64_t last, const float* const* from, const float* taps,
              std::int64_t count, std::int64_t stride) {
#ifdef INFER_AVX2
  if (stride == 1 && has_avx512()) {
    add_taps_avx512(row, first, last, from, taps, count);
    return;
  }
  if (stride == 1 && has_avx2()) {
    add_taps_avx2(row, first, last, from, taps, count);
    return;
  }
  if (stride == 2 && has_avx2()) {
    add_taps_avx2_stride2(row, first, last, from, taps, count);
    return;
  }
#endif
  add_taps_blocked(row, first, last, from, taps, count, stride);
}

bool depthwise3x3(const float* plane, std::int64_t ih, std::int64_t iw, std::int64_t pad_top, std::int64_t pad_left,
                  std::int64_t oh0, std::int64_t oh1, std::int64_t ow, const float* taps, float bias, bool relu, float* out,
                  std::vector<float>& lines) {
#ifdef INFER_AVX2
  if (!has_avx512() || oh1 <= oh0) return false;
  // The input rows the band reads, each copied once with its zero padding (and room for the last
  // block's reads past it), so that every tap of every row reads without a bound.
  const std::int64_t y0 = std::max<std::int64_t>(0, oh0 - pad_top), y1 = std::min(ih, oh1 - pad_top + 2);
  const std::int64_t stride = (ow + 2 + 32 + 15) / 16 * 16;
  if (lines.size() < static_cast<std::size_t>(std::max<std::int64_t>(0, y1 - y0) * stride)) {
    lines.resize(static_cast<std::size_t>((y1 - y0) * stride));
  }
  const std::int64_t left = std::min(pad_left, stride), copied = std::clamp<std::int64_t>(ow + 2 - pad_left, 0, iw);
  for (std::int64_t y = y0; y < y1; ++y) {
    float* line = lines.data() + (y - y0) * stride;
    std::fill_n(line, left, 0.0f);
    std::copy_n(plane + y * iw, copied, line + left);
    std::fill(line + left + copied, line + stride, 0.0f);
  }
  for (std::int64_t oh = oh0; oh < oh1; ++oh) {
    const float* from[3];
    float row_taps[9];
    int count = 0;
    for (std::int64_t i = 0; i < 3; ++i) {
      const std::int64_t y = oh - pad_top + i;
      if (y < 0 || y >= ih) continue;
      from[count] = lines.data() + (y - y0) * stride;
      std::copy_n(taps + i * 3, 3, row_taps + count * 3);
      ++count;
    }
    float* row = out + (oh - oh0) * ow;
    switch (count) {
      case 3: depthwise3_row_avx512<3>(row, ow, from, row_taps, bias, relu); break;
      case 2: depthwise3_row_avx512<2>(row, ow, from, row_taps, bias, relu); break;
      case 1: depthwise3_row_avx512<1>(row, ow, from, row_taps, bias, relu); break;
      default:
        std::fill_n(row, ow, relu ? std::max(bias, 0.0f) + 0.0f : bias);
    }
  }
  return true;
#else
  (void)plane, (void)ih, (void)iw, (void)pad_top, (void)pad_left, (void)oh0, (void)oh1, (void)ow, (void)taps, (void)bias,
      (void)relu, (void)out, (void)lines;
  return false;
#endif
}

void max_pool_pairs(const float* top, const float* bottom, float* out, std::int64_t n) {
  std::int64_t o = 0;
#ifdef INFER_AVX2
  if (has_avx512()) o = max_pool_pairs_avx512(top, bottom, out, n);
#endif
  for (; o < n; ++o) {
    float best = -std::numeric_limits<float>::infinity();
    for (const float v : {top[2 * o], top[2 * o + 1], bottom[2 * o], bottom[2 * o + 1]}) best = v > best || v != v ? v : best;
    out[o] = best;
  }
}

INFER_CLONES void copy_strided(float* to, const float* from, std::int64_t n, std::int64_t stride) {
  if (stride == 2) {
    for (std::int64_t o = 0; o < n; ++o) to[o] = from[2 * o];
    return;
  }
  for (std::int64_t o = 0; o < n; ++o) to[o] = from[o * stride];
}

INFER_CLONES void add_row(double* sums, const float* row, std::int64_t n) {
  for (std::int64_t x = 0; x < n; ++x) sums[x] += row[x];
}

INFER_CLONES void max_tap(float* row, const float* line, const TapSpan& span, std::int64_t stride) {
  if (span.first >= span.last) return;
  const float* from = line + span.shift + span.first * stride;
  float* to = row + span.first;
  for (std::int64_t o = 0; o < span.last - span.first; ++o) {
    const float v = from[o * stride];
    to[o] = v > to[o] || v != v ? v : to[o];
  }
}

void sgemv_rows(std::int64_t n, std::int64_t k, const float* w, const float* x, float* y) {
  for (std::int64_t i = 0; i < n; ++i) y[i] += dot(k, w + i * k, x);
}

void transpose(std::int64_t rows, std::int64_t cols, const float* src, float* dst) {
  constexpr std::int64_t kBlock = 32;
  for (std::int64_t i0 = 0; i0 < rows; i0 += kBlock) {
    for (std::int64_t j0 = 0; j0 < cols; j0 += kBlock) {
      for (std::int64_t i = i0; i < std::min(rows, i0 + kBlock); ++i) {
        for (std::int64_t j = j0; j < std::min(cols, j0 + kBlock); ++j) dst[j * rows + i] = src[i * cols + j];
      }
    }
  }
}

}  // namespace infer::detail
