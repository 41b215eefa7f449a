#pragma once
// The versioned envelope of control requests and replies: one JSON object in which "version"
// stands beside a tagged union's tag and fields. The tag names its alternative by word or by
// position, so the generic tagged reader of base::json (words only) is not enough here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/json.hpp"

namespace tavrin::control {

// The control protocol's version: every request and reply this system writes carries it.
inline constexpr std::uint32_t CONTROL_VERSION = 5;

namespace envelope {

// The object's "version": exactly once, an unsigned 32-bit integer.
base::json::Result<std::uint32_t> read_version(const base::json::Node& object);

// The alternative that the member `tag` names: one of `words` exactly, or its position as a
// non-negative integer below their count.
base::json::Result<std::size_t> read_tag(const base::json::Node& object, std::string_view tag,
                                         std::span<const std::string_view> words);

// Reads the tagged union T (declared with `base::json::tagged`) from `object`, the alternative
// chosen by `read_tag` and read from the same object.
template <class T>
base::json::Result<T> read_union(const base::json::Node& object) {
  const base::json::Union<T>& decl = json_union(base::json::For<T>{});
  if (!object.is_object()) {
    return std::unexpected(object.invalid_type("internally tagged enum " + std::string(decl.name())));
  }
  auto chosen = read_tag(object, decl.tag(), decl.words());
  if (!chosen) return std::unexpected(std::move(chosen).error());
  return decl.read_alternative(*chosen, object);
}

// {"version": version} followed by the members of `body` (an object) in their order.
base::json::Result<base::json::Value> with_version(std::uint32_t version, base::json::Result<base::json::Value> body);

}  // namespace envelope
}  // namespace tavrin::control
