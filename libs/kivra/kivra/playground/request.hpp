#pragma once
// What a handler asks of its window's component playground; served in the order queued.

#include <cstdint>
#include <optional>
#include <string>

namespace kivra::playground {

struct Request {
  enum Kind : std::uint8_t { Open = 0, OpenAt = 1, Close = 2, Toggle = 3, Replay = 5, Select = 7 };
  Kind kind = Open;
  std::string story;                   // OpenAt only
  std::optional<std::string> variant;  // OpenAt only
  std::uint32_t entry = 0;             // Select only: the entry to stage
  friend bool operator==(const Request&, const Request&) = default;
};

}  // namespace kivra::playground
