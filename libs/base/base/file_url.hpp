#pragma once
// The "file://" URL of a path, as text/uri-list and the desktop's file managers write it.

#include <string>
#include <string_view>

namespace base::file {

// Every byte but ASCII letters, digits and "/-._~" percent-encoded: "/a b" is "file:///a%20b".
std::string file_url(std::string_view path);

}  // namespace base::file
