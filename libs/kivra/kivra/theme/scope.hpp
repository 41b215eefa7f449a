#pragma once
// The appearance a view build sees: entered around every build, left when it ends, even by a
// fault. (The theme's palettes come later; this holds the appearance alone.)

#include <cstdint>
#include <optional>

namespace kivra::theme {

enum class Appearance : std::uint8_t { light, dark };

class Scope {
 public:
  explicit Scope(Appearance appearance);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::optional<Appearance> saved_;
};

// The appearance of the build in progress on this thread; none outside a build.
std::optional<Appearance> current();

}  // namespace kivra::theme
