#pragma once
// What a view build sees of its window's look: the appearance, and whether its window blends
// sRGB-encoded values (the blend flag). Both are entered around every build and left when it ends,
// even by a fault; scopes nest strictly.

#include <cstdint>
#include <optional>

namespace kivra::theme {

enum class Appearance : std::uint8_t { light, dark };

class AppearanceScope {
 public:
  explicit AppearanceScope(Appearance appearance);
  ~AppearanceScope();
  AppearanceScope(const AppearanceScope&) = delete;
  AppearanceScope& operator=(const AppearanceScope&) = delete;

 private:
  std::optional<Appearance> saved_;
};

// The appearance of the build in progress on this thread; none outside a build.
std::optional<Appearance> current();

// Holds the blend flag that was current when it was made, and writes it back when dropped.
class [[nodiscard]] Scope {
 public:
  explicit Scope(bool blends_srgb);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool saved_;
};

// Sets this thread's blend flag until the returned scope is dropped.
Scope scope(bool blends_srgb);
// Whether the view being built on this thread blends in sRGB; false outside every scope.
bool blends_srgb();

}  // namespace kivra::theme
