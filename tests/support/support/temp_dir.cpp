#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/durable.hpp"
#include "base/file.hpp"

namespace support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) { return base::file::read_file(path).value_or(std::string()); }

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void replace_file(const std::filesystem::path& path, const std::string& content) {
  if (auto written = base::durable::write_atomic(path, content, {.sync = false}); !written)
    throw std::runtime_error(path.string() + ": " + written.error().message());
}

}  // namespace support
