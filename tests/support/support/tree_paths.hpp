#pragma once
// Where a test finds the programs the build made and the files of the source tree. A test
// executable knows the build folder and the tree only as paths relative to its own folder
// (tavrin_tree_paths in cmake/tavrin_test.cmake writes them into a small file of each
// executable), so that no compile command and no compiled text names the folder the tree is in:
// a clone in another folder finds every object in the compiler cache.

#include <filesystem>
#include <string_view>

namespace support {

// A file the build made, from its path in the build folder (TAVRIN_EXE and its like hold one,
// for example "src/tavrin").
std::filesystem::path built(std::string_view in_build);

// A file of the source tree, from its path in the tree ("tests/support/file_server.py").
std::filesystem::path in_tree(std::string_view in_tree);

}  // namespace support
