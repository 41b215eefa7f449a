#pragma once
// The families this thread's windows follow: a pair of CSS family lists (ordinary text, then
// monospace text) and an epoch that grows on every change.

#include <cstdint>
#include <optional>
#include <string>

namespace kivra::text::families {

struct Pair {
  std::string primary;
  std::string secondary;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// The framework's own pair, and the app's default on Linux: Debian has no IBM Plex Mono, so
// monospace text continues with DejaVu Sans Mono rather than fall through to the UI families.
inline constexpr const char* FALLBACK_PRIMARY = "Inter";
inline constexpr const char* DEFAULT_SECONDARY = "IBM Plex Mono, DejaVu Sans Mono";

void choose_families(std::string primary, std::string secondary);
std::uint64_t epoch();
std::optional<Pair> chosen();

}  // namespace kivra::text::families
