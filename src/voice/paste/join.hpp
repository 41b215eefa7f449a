#pragma once
// Fitting a pasted text to what stands before the cursor: a capital after a sentence end, a
// lowered connector word when the sentence goes on, and a joining space.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::paste {

// `text` fitted to `previous`, the last text pasted in the same foreground context.
std::string join_to_previous(std::string_view text, std::string_view previous);
// `text` with a space in front when the character before the caret of application `pid` is
// alphanumeric or a closing mark; the case is not touched.
std::string smart_space(std::string_view text, std::int32_t pid);

}  // namespace tavrin::paste
