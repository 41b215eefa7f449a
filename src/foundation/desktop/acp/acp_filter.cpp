#include "desktop/acp/acp_filter.hpp"

#include <system_error>

#include "base/unicode_text.hpp"

namespace tavrin::desktop::acp {

bool accepts(app_settings::Agent kind, const std::filesystem::path& executable) {
  if (kind != app_settings::Agent::cursor || executable.stem() != "agent") return true;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(executable, ec);
  if (ec) return false;
  return base::unicode::ascii_lower(canonical.string()).find("cursor") != std::string::npos;
}

}  // namespace tavrin::desktop::acp
