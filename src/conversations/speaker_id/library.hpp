#pragma once
// The names of speakers the user saves.

#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::speaker_id::library {

// The name with white space runs collapsed to one space and trimmed; "The name is empty" when
// nothing is left, "The name is too long" beyond 200 characters (both translated).
base::Result<std::string> validate_name(std::string_view name);

}  // namespace tavrin::speaker_id::library
