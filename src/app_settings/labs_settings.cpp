#include "app_settings/labs_settings.hpp"

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"

namespace tavrin::app_settings {
namespace {

// The file as a record of which only `labs` is decoded.
struct LabsOnly {
  LabsSettings labs;
};
constexpr auto json_record(base::json::For<LabsOnly>) {
  return base::json::record<LabsOnly>("LabsOnly", base::json::field("labs", &LabsOnly::labs));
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
  auto bytes = base::file::read_file(*folder / "settings.json");
  if (!bytes) return {};
  return app_settings::labs_from_settings_text(*bytes);
}

}  // namespace tavrin::labs
