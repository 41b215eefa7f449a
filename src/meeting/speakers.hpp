#pragma once
// Speaker names as meetings number them ("Speaker 2").

#include <string_view>

namespace tavrin::meeting::speakers {

// Whether the text's last run of ASCII digits ends it and fits an unsigned 32-bit number.
bool ends_in_number(std::string_view text);

}  // namespace tavrin::meeting::speakers
