#include "base/blake3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string blake3_hex(const base::Blake3Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> blake3_vector_input(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// The official vectors' inputs (bytes 0, 1, …, 250 repeated) around the block, chunk and subtree
// edges, with the first 32 bytes of their outputs.
TEST(Blake3, MatchesTheOfficialTestVectorsWholeAndInPieces) {
  const struct {
    std::size_t length;
    const char* hash;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
      {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto input = blake3_vector_input(c.length);
    EXPECT_EQ(blake3_hex(base::blake3(input)), c.hash);
    // Fed in uneven pieces, the digest is the same.
    base::Blake3 pieces;
    for (std::size_t at = 0; at < input.size(); at += 97) {
      pieces.update(std::span(input).subspan(at, std::min<std::size_t>(97, input.size() - at)));
    }
    EXPECT_EQ(blake3_hex(pieces.finalize()), c.hash);
  }
}

}  // namespace
