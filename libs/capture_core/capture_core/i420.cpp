#include "capture_core/i420.hpp"


#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace capture_core::i420 {
namespace {

// Y = (66 R + 129 G + 25 B) / 256 + 16; U and V from the sums of a block's four pixels, so /1024.
constexpr int kYb = 25, kYg = 129, kYr = 66;
constexpr int kUb = 112, kUg = -74, kUr = -38;
constexpr int kVb = -18, kVg = -94, kVr = 112;
constexpr int kYBias = 128 + (16 << 8);
constexpr int kUvBias = 512 + (128 << 10);

inline std::uint8_t luma(const std::uint8_t* p) {
  return std::uint8_t((kYb * p[0] + kYg * p[1] + kYr * p[2] + kYBias) >> 8);
}

// Columns [from, width) of one pair of rows (`below` may be `above` for an odd last row, whose
// `y_below` is then null).
void pair_portable(const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* y_above, std::uint8_t* y_below,
                   std::uint8_t* u, std::uint8_t* v, std::uint32_t from, std::uint32_t width) {
  for (std::uint32_t x = from; x < width; x += 2) {
    const std::uint32_t right = x + 1 < width ? x + 1 : x;
    const std::uint8_t* a0 = above + std::size_t(x) * 4;
    const std::uint8_t* a1 = above + std::size_t(right) * 4;
    const std::uint8_t* b0 = below + std::size_t(x) * 4;
    const std::uint8_t* b1 = below + std::size_t(right) * 4;
    y_above[x] = luma(a0);
    if (right != x) y_above[right] = luma(a1);
    if (y_below) {
      y_below[x] = luma(b0);
      if (right != x) y_below[right] = luma(b1);
    }
    const int b = a0[0] + a1[0] + b0[0] + b1[0];
    const int g = a0[1] + a1[1] + b0[1] + b1[1];
    const int r = a0[2] + a1[2] + b0[2] + b1[2];
    u[x / 2] = std::uint8_t((kUb * b + kUg * g + kUr * r + kUvBias) >> 10);
    v[x / 2] = std::uint8_t((kVb * b + kVg * g + kVr * r + kUvBias) >> 10);
  }
}

#if defined(__x86_64__)
#define CAPTURE_I420_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// Eight pixels' luma, in order, as 32-bit lanes.
CAPTURE_I420_AVX2 __m256i luma8(__m256i p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cy = _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), cy);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), cy);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), _mm256_set1_epi32(kYBias)), 8);
}

// Sixteen 32-bit lumas (lanes 0-3 | 4-7 and 8-11 | 12-15) as sixteen bytes in order.
CAPTURE_I420_AVX2 __m128i pack16(__m256i a, __m256i b) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The four blocks of eight columns of two rows: U0 U1 V0 V1 | U2 U3 V2 V3 as 32-bit lanes.
CAPTURE_I420_AVX2 __m256i chroma4(__m256i a, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cu = _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m256i cv = _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  lo = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i sums = _mm256_unpacklo_epi64(lo, hi);
  const __m256i uv = _mm256_hadd_epi32(_mm256_madd_epi16(sums, cu), _mm256_madd_epi16(sums, cv));
  return _mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(kUvBias)), 10);
}

// 16 columns of two rows a turn; returns the first column it left for the portable path.
[[gnu::target("avx2")]] std::uint32_t pair_avx2(const std::uint8_t* above, const std::uint8_t* below,
                                                std::uint8_t* y_above, std::uint8_t* y_below, std::uint8_t* u,
                                                std::uint8_t* v, std::uint32_t width) {
  // The packs leave U0 U1 V0 V1 U4 U5 V4 V5 U2 U3 V2 V3 U6 U7 V6 V7.
  const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* a = reinterpret_cast<const __m256i*>(above + std::size_t(x) * 4);
    const auto* b = reinterpret_cast<const __m256i*>(below + std::size_t(x) * 4);
    const __m256i a0 = _mm256_loadu_si256(a), a1 = _mm256_loadu_si256(a + 1);
    const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_above + x), pack16(luma8(a0), luma8(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_below + x), pack16(luma8(b0), luma8(b1)));
    const __m256i words = _mm256_packs_epi32(chroma4(a0, b0), chroma4(a1, b1));
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)), order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(bytes, 8));
  }
  return x;
}
#undef CAPTURE_I420_AVX2
#endif

void run(const Pixels& from, const Planes& to, bool fast) {
  for (std::uint32_t row = 0; row < from.height; row += 2) {
    const std::uint8_t* above = from.data + std::size_t(row) * from.stride;
    const bool pair = row + 1 < from.height;
    const std::uint8_t* below = pair ? above + from.stride : above;
    std::uint8_t* y_above = to.y + std::size_t(row) * to.y_stride;
    std::uint8_t* y_below = pair ? y_above + to.y_stride : nullptr;
    std::uint8_t* u = to.u + std::size_t(row / 2) * to.u_stride;
    std::uint8_t* v = to.v + std::size_t(row / 2) * to.v_stride;
    std::uint32_t done = 0;
#if defined(__x86_64__)
    if (fast && pair) done = pair_avx2(above, below, y_above, y_below, u, v, from.width);
#else
    (void)fast;
#endif
    pair_portable(above, below, y_above, y_below, u, v, done, from.width);
  }
}

}  // namespace

void convert(const Pixels& from, const Planes& to) {
#if defined(__x86_64__)
  static const bool fast = __builtin_cpu_supports("avx2");
#else
  constexpr bool fast = false;
#endif
  run(from, to, fast);
}

void convert_portable(const Pixels& from, const Planes& to) {
  run(from, to, false);
}

}  // namespace capture_core::i420
