#include "app_settings/labs_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app_paths/app_paths.hpp"

namespace tavrin::app_settings {
namespace {

// The file as a record of which only `labs` is decoded.
struct LabsOnly {
  LabsSettings labs;
};
constexpr auto json_record(base::json::For<LabsOnly>) {
  return base::json::record<LabsOnly>("LabsOnly", base::json::field("labs", &LabsOnly::labs));
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

LabsSettings labs_from_settings_text(std::string_view text) {
  auto read = base::json::read_text<LabsOnly>(text);
  if (!read) return LabsSettings{};
  return std::move(read->labs);
}

}  // namespace tavrin::app_settings

namespace tavrin::labs {

app_settings::LabsSettings read_labs_from_settings() {
  auto folder = app_paths::app_data_dir();
  if (!folder) return {};
  auto bytes = app_settings::read_whole_file(*folder / "settings.json");
  if (!bytes) return {};
  return app_settings::labs_from_settings_text(*bytes);
}

}  // namespace tavrin::labs
