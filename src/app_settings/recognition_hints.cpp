#include "app_settings/recognition_hints.hpp"

namespace tavrin::app_settings {

base::json::Result<File> read_recognition_hints(std::string_view bytes) {
  return base::json::read_text<File>(bytes);
}

}  // namespace tavrin::app_settings
