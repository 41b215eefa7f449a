#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The reference vectors: key bytes 0 to 15, messages of bytes 0, 1, ... of each length.
TEST(SipHash, ReferenceVectors) {
  const std::uint64_t expected[] = {0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
                                    0x85676696d7fb7e2dULL, 0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL,
                                    0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL, 0x93f5f5799a932462ULL,
                                    0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
                                    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL,
                                    0xa129ca6149be45e5ULL, 0x3f2acc7f57c29bdbULL};
  const SipKeys keys{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (std::uint64_t want : expected) {
    EXPECT_EQ(siphash24(keys, message), want) << message.size();
    message.push_back(static_cast<char>(message.size()));
  }
}

TEST(SipHash, KeysChangeTheHash) {
  const SipKeys a = SipKeys::random();
  const SipKeys b = SipKeys::random();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  EXPECT_EQ(siphash13(a, "text"), siphash13(a, "text"));
  EXPECT_NE(siphash13(a, "text"), siphash13(b, "text"));
  EXPECT_NE(siphash13(a, "text"), siphash13(a, "texT"));
}

}  // namespace
}  // namespace base
