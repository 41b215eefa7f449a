#include "base/siphash.hpp"

#include <sodium.h>

#include <bit>

namespace base {

namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

template <int C, int D>
std::uint64_t siphash(SipKeys keys, std::string_view bytes) {
  std::uint64_t v0 = keys.k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = keys.k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = keys.k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = keys.k1 ^ 0x7465646279746573ULL;
  const auto word = [&](std::size_t at, std::size_t count) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < count; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return m;
  };
  const auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) compress(word(at, 8));
  compress((std::uint64_t{bytes.size()} << 56) | word(whole, bytes.size() - whole));
  v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

SipKeys SipKeys::random() {
  SipKeys keys;
  ::randombytes_buf(&keys, sizeof keys);
  return keys;
}

std::uint64_t siphash13(SipKeys keys, std::string_view bytes) { return siphash<1, 3>(keys, bytes); }
std::uint64_t siphash24(SipKeys keys, std::string_view bytes) { return siphash<2, 4>(keys, bytes); }

}  // namespace base
