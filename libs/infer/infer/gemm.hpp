#pragma once
// Single-precision matrix products for the kernels (internal). Row-major throughout.

#include <cstdint>
#include <functional>
#include <vector>

#include "infer/executor.hpp"

// The hot loops are built three times, for the x86-64 baseline, for AVX2 with FMA (x86-64-v3)
// and for AVX-512 (x86-64-v4); the loader picks the widest the processor runs. The forms are
// named by their feature levels, not by a processor model: "arch=haswell" is chosen only on
// Intel's Haswell line and its successors, so AMD processors with the same features ran the
// baseline. The two wider forms fuse the same multiply-adds, so they give the same results.
// Sanitizer builds leave the clones out (their resolvers run before the sanitizer is ready) and
// the inner loops uninstrumented, since a shadow check on every load costs the tests that run
// real models most of their time; the callers' bounds are still checked, and the kernel tests
// hold every result to a reference.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define INFER_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#elif defined(__SANITIZE_ADDRESS__)
#define INFER_CLONES __attribute__((no_sanitize("address", "undefined")))
#else
#define INFER_CLONES
#endif

namespace infer::detail {

// Scratch floats for one kernel call on the calling thread, kept for its next call when no
// larger than a few megabytes, so that steady runs allocate nothing. One use at a time per
// `keep`: each kernel has its own thread_local vector.
class Scratch {
 public:
  Scratch(std::vector<float>& keep, std::size_t n) : keep_(keep) {
    if (keep_.size() < n) keep_.resize(n);
  }
  ~Scratch() {
    if (keep_.size() > kKeep) std::vector<float>().swap(keep_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  float* data() const { return keep_.data(); }

 private:
  static constexpr std::size_t kKeep = std::size_t{1} << 20;  // floats
  std::vector<float>& keep_;
};

// Finishes the block of C at rows [row, row + rows) and columns [col, col + cols) once its sums
// are complete (a convolution's bias and activation), while the block is still in the cache.
using Epilogue = std::function<void(std::int64_t row, std::int64_t rows, std::int64_t col, std::int64_t cols)>;

// C[M,N] = A[M,K] · B[K,N] (+ C when `accumulate`). lda, ldb, ldc are row strides. An
// `epilogue` is called once for every element of C, on the thread that finished it.
void sgemm(const Executor& executor, std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda,
           const float* b, std::int64_t ldb, float* c, std::int64_t ldc, bool accumulate,
           const Epilogue* epilogue = nullptr);

// y[N] += W[N,K] · x[K]: the shape of a recurrent step on one sequence.
void sgemv_rows(std::int64_t n, std::int64_t k, const float* w, const float* x, float* y);

// The output positions [first, last) of a sliding window's tap whose input position
// `o * stride + shift` lies inside [0, in), for outputs [0, out).
struct TapSpan {
  std::int64_t shift, first, last;
};
TapSpan tap_span(std::int64_t shift, std::int64_t stride, std::int64_t in, std::int64_t out);

// row[o] += Σ taps[t] * from[t][(o - first) * stride] over outputs [first, last), in the order of
// the taps: a depthwise convolution's row where every tap lies inside the image.
void add_taps(float* row, std::int64_t first, std::int64_t last, const float* const* from, const float* taps,
              std::int64_t count, std::int64_t stride);
// Rows [oh0, oh1) of one map of a 3×3 depthwise convolution at stride 1 and dilation 1 (zeros
// outside the image, `pad_top` rows and `pad_left` columns before it), each `ow` wide, one after
// another from `out`: the bias plus the taps over the image rows inside, then ReLU when `relu`.
// `lines` is the caller's buffer for the padded input rows. False, having done nothing, where the
// processor lacks AVX-512.
bool depthwise3x3(const float* plane, std::int64_t ih, std::int64_t iw, std::int64_t pad_top, std::int64_t pad_left,
                  std::int64_t oh0, std::int64_t oh1, std::int64_t ow, const float* taps, float bias, bool relu, float* out,
                  std::vector<float>& lines);
// out[o] = the maximum of top[2o], top[2o + 1], bottom[2o], bottom[2o + 1] for o in [0, n), as a
// 2×2 max pool takes it: NaN wins.
void max_pool_pairs(const float* top, const float* bottom, float* out, std::int64_t n);
// to[o] = from[o * stride] for o in [0, n): the unfolding of a strided convolution's patches.
void copy_strided(float* to, const float* from, std::int64_t n, std::int64_t stride);
// sums[x] += row[x] for x in [0, n), in double.
void add_row(double* sums, const float* row, std::int64_t n);
// row[o] = max(row[o], line[o * stride + shift]) over the span; NaN wins.
void max_tap(float* row, const float* line, const TapSpan& span, std::int64_t stride);

// dst[cols, rows] = transpose of src[rows, cols].
void transpose(std::int64_t rows, std::int64_t cols, const float* src, float* dst);

}  // namespace infer::detail
