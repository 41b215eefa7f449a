// Fuzz entry: a marvex-helper reply from anywhere through the three reply readers (the first byte
// picks which). A reply either reads or fails with the runner's message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "marvex_capture/helper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto check = [](const auto& read) {
    if (!read && read.error().message() != "Invalid marvex-helper output") __builtin_trap();
  };
  namespace helper = marvex_capture::helper;
  switch (data[0] % 3) {
    case 0:
      check(helper::read_permissions(reply));
      break;
    case 1:
      check(helper::read_probe(reply));
      break;
    default:
      check(helper::read_frame_files(reply));
      break;
  }
  return 0;
}
