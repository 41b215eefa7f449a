// Fuzz entry: JSON text from outside through the parser and back out through the writer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = base::json::parse(text);
  if (!value) return 0;
  // What we write we must read back.
  const std::string written = base::json::to_text(*value, base::json::Style::compact);
  if (!base::json::parse(written)) __builtin_trap();
  return 0;
}
