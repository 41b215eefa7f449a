#pragma once
// BLAKE3, the plain (unkeyed) hash with its default 32-byte output: content keys that stay equal
// across processes and machines. Portable and single-threaded; the official test vectors check it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace base {

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view bytes);
  Blake3Digest finalize() const;

 private:
  struct Chunk {
    std::array<std::uint32_t, 8> cv{};
    std::uint64_t counter = 0;
    std::array<std::uint8_t, 64> block{};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
  };
  void push_chunk(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

  Chunk chunk_;
  std::vector<std::array<std::uint32_t, 8>> stack_;  // chaining values of finished subtrees
};

Blake3Digest blake3(std::span<const std::uint8_t> bytes);

}  // namespace base
