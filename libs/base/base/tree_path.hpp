#pragma once
// How reports and panics name a source file.

#include <string_view>

namespace base {

// The file's path from the tree's own folders down ("libs/base/base/file.cpp"), whether the
// compiler was given it as the build machine's absolute path or, through the compiler cache,
// relative to the build folder ("../../libs/…"). A path outside the tree comes back as it is.
std::string_view tree_path(std::string_view file);

}  // namespace base
