// Fuzz entry: the bytes of a settings file through the lenient reader, the repairs and
// conversions of loading, and the writer, all in memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_settings/normalize.hpp"
#include "app_settings/persistence/persistence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // normalize_bytes reads the bytes with the lenient reader itself.
  (void)tavrin::app_settings::persistence::stored_needs_backup(bytes);
  auto normalized = tavrin::app_settings::normalize_bytes(bytes);
  if (!normalized) return 0;
  if (auto value = normalized->settings.to_json_value()) {
    (void)base::json::to_text(*value, base::json::Style::pretty);
  }
  return 0;
}
