#include "control/transcript_cli/history_settings.hpp"

namespace tavrin::control::transcript_cli {

base::json::Result<Settings> read_history_settings(std::string_view bytes) {
  return base::json::read_text<Settings>(bytes);
}

}  // namespace tavrin::control::transcript_cli
