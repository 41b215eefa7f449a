#pragma once
// The three Inter faces compiled into the program: Regular, Medium and SemiBold.

#include <array>
#include <cstddef>
#include <span>

namespace kivra::text::fonts {

std::array<std::span<const std::byte>, 3> builtin_fonts();

}  // namespace kivra::text::fonts
