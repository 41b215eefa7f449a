#pragma once
// What lies under the pointer, as the accessibility interface names it: here only the clipping
// that every label an agent reads goes through.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marvex_capture::ax {

inline constexpr std::size_t kLabelLimit = 60;

// White-space runs become one space and the ends are trimmed; a text longer than `limit`
// characters keeps its first `limit` - 1, without trailing white space, and gets "…". Absent
// when nothing is left.
std::optional<std::string> clip(std::string_view text, std::size_t limit = kLabelLimit);

}  // namespace marvex_capture::ax
