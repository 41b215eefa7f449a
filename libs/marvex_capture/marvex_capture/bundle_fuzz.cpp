// Fuzz entry: a bundle manifest from anywhere through the record reader, and what it read back
// out through the writer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "marvex_capture/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = base::json::read_text<marvex_capture::model::MarvexBundle>(text);
  if (!bundle) return 0;
  // Whatever was read can be written, and what is written is JSON.
  auto written = base::json::write_text(*bundle, base::json::Style::compact);
  if (!written || !base::json::parse(*written)) __builtin_trap();
  return 0;
}
