#include "app_settings/persistence/stored_file.hpp"

#include "durable/durable.hpp"

namespace tavrin::app_settings::persistence {

base::Result<std::optional<std::string>> read_stored(const std::filesystem::path& path) {
  auto text = durable::read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().code() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(base::Report(text.error()));
}

}  // namespace tavrin::app_settings::persistence
