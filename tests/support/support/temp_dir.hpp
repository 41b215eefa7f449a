#pragma once
// A scratch folder removed with everything in it when the test ends.

#include <filesystem>
#include <string>

namespace support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// Writes beside the file and renames over it, as the app's own writers do: a reader that watches
// the file sees the old content or the new, never a truncated one.
void replace_file(const std::filesystem::path& path, const std::string& content);

}  // namespace support
