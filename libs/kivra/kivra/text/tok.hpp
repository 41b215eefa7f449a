#pragma once
// Design tokens that the element tree stores: the font family choice.

#include <cstdint>
#include <string>

namespace kivra::tok {

struct Family {
  enum class Kind : std::uint8_t { Sans, Mono, Named, SystemMono };
  Kind kind = Kind::Sans;
  std::string name;  // Named only

  static Family named(std::string name) { return Family{Kind::Named, std::move(name)}; }
  friend bool operator==(const Family&, const Family&) = default;
};

}  // namespace kivra::tok
