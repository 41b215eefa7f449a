#pragma once
// Keyed SipHash, for hash-flooding-resistant and private equality checks within one process.

#include <cstdint>
#include <string_view>

namespace base {

struct SipKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  // Keys from the system's random source.
  static SipKeys random();
};

// SipHash-1-3, the fast variant for in-process tables and comparisons.
std::uint64_t siphash13(SipKeys keys, std::string_view bytes);
// SipHash-2-4, the reference variant; the published test vectors check the shared rounds.
std::uint64_t siphash24(SipKeys keys, std::string_view bytes);

}  // namespace base
