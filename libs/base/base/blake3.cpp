#include "base/blake3.hpp"

#include <algorithm>
#include <cstring>

namespace base {

namespace {

constexpr std::array<std::uint32_t, 8> kIv{0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<std::size_t, 16> kPermutation{2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlockLen = 64;

using Words = std::array<std::uint32_t, 16>;
using Cv = std::array<std::uint32_t, 8>;

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void mix(Words& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

Words compress(const Cv& cv, const Words& block, std::uint64_t counter, std::uint32_t block_len, std::uint32_t flags) {
  Words s{cv[0],  cv[1],  cv[2],  cv[3],  cv[4], cv[5], cv[6], cv[7], kIv[0], kIv[1], kIv[2], kIv[3],
          static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words m = block;
  for (int round = 0; round < 7; ++round) {
    mix(s, 0, 4, 8, 12, m[0], m[1]);
    mix(s, 1, 5, 9, 13, m[2], m[3]);
    mix(s, 2, 6, 10, 14, m[4], m[5]);
    mix(s, 3, 7, 11, 15, m[6], m[7]);
    mix(s, 0, 5, 10, 15, m[8], m[9]);
    mix(s, 1, 6, 11, 12, m[10], m[11]);
    mix(s, 2, 7, 8, 13, m[12], m[13]);
    mix(s, 3, 4, 9, 14, m[14], m[15]);
    Words next{};
    for (std::size_t i = 0; i < 16; ++i) next[i] = m[kPermutation[i]];
    m = next;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words words_of(const std::uint8_t* bytes) {
  Words w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return w;
}

Cv first_eight(const Words& w) {
  Cv cv{};
  std::copy_n(w.begin(), 8, cv.begin());
  return cv;
}

// A node not yet compressed: the root is compressed with the root flag, any other node gives
// its chaining value.
struct Node {
  Cv cv;
  Words block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;
  Cv chaining_value() const { return first_eight(compress(cv, block, counter, block_len, flags)); }
};

Node parent(const Cv& left, const Cv& right) {
  Words block{};
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Node{kIv, block, 0, kBlockLen, kParent};
}

}  // namespace

Blake3::Blake3() { chunk_.cv = kIv; }

void Blake3::push_chunk(Cv cv, std::uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count closes one complete subtree.
  while ((total_chunks & 1) == 0) {
    cv = parent(stack_.back(), cv).chaining_value();
    stack_.pop_back();
    total_chunks >>= 1;
  }
  stack_.push_back(cv);
}

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk_filled = chunk_.blocks_compressed * kBlockLen + chunk_.block_len;
    if (chunk_filled == kChunkLen) {
      const Cv cv = Node{chunk_.cv, words_of(chunk_.block.data()), chunk_.counter, kBlockLen, kChunkEnd}.chaining_value();
      const std::uint64_t total = chunk_.counter + 1;
      push_chunk(cv, total);
      chunk_ = Chunk{};
      chunk_.cv = kIv;
      chunk_.counter = total;
    }
    if (chunk_.block_len == kBlockLen) {
      const std::uint32_t flags = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
      chunk_.cv = first_eight(compress(chunk_.cv, words_of(chunk_.block.data()), chunk_.counter, kBlockLen, flags));
      ++chunk_.blocks_compressed;
      chunk_.block.fill(0);
      chunk_.block_len = 0;
    }
    const std::size_t take = std::min(bytes.size(), kBlockLen - chunk_.block_len);
    std::memcpy(chunk_.block.data() + chunk_.block_len, bytes.data(), take);
    chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
    bytes = bytes.subspan(take);
  }
  return *this;
}

Blake3& Blake3::update(std::string_view bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Blake3Digest Blake3::finalize() const {
  const std::uint32_t start = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
  Node node{chunk_.cv, words_of(chunk_.block.data()), chunk_.counter, chunk_.block_len, start | kChunkEnd};
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) node = parent(*it, node.chaining_value());
  const Words out = compress(node.cv, node.block, 0, node.block_len, node.flags | kRoot);
  Blake3Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(out[i] >> (8 * b));
  }
  return digest;
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }

}  // namespace base
