#include "audio/device_kind.hpp"

#include <gtest/gtest.h>

#include "audio/device/fake.hpp"

namespace tavrin::audio {
namespace {

using device::fourcc;

TEST(DeviceKind, FromTransportIdentifierAndDataSource) {
  struct Row {
    const char* name;
    std::optional<std::string> uid;
    std::optional<std::uint32_t> transport;
    std::optional<std::uint32_t> data_source;
    InputKind expected;
  };
  const Row rows[] = {
      {"built-in microphone", "alsa_input.pci-0000_00_1f.3.analog-stereo", fourcc("bltn"), fourcc("imic"),
       InputKind::builtin_microphone},
      {"built-in, data source unreadable", "builtin", fourcc("bltn"), std::nullopt, InputKind::builtin_microphone},
      {"headphone jack input", "BuiltInHeadphoneInputDevice", fourcc("bltn"), std::nullopt, InputKind::other},
      {"built-in with a headset microphone", "builtin", fourcc("bltn"), fourcc("emic"), InputKind::other},
      {"built-in line in", "builtin", fourcc("bltn"), fourcc("line"), InputKind::other},
      {"Bluetooth", "bluez_input.00_11", fourcc("blue"), std::nullopt, InputKind::bluetooth},
      {"Bluetooth LE", "le", fourcc("blea"), std::nullopt, InputKind::bluetooth},
      {"Continuity Capture", "phone", fourcc("ccwl"), std::nullopt, InputKind::continuity_capture},
      {"aggregate", "combined", fourcc("grup"), std::nullopt, InputKind::aggregate_or_virtual},
      {"virtual", "null", fourcc("virt"), std::nullopt, InputKind::aggregate_or_virtual},
      {"USB", "usb", fourcc("usb "), std::nullopt, InputKind::other},
      {"transport unreadable", "mystery", std::nullopt, fourcc("imic"), InputKind::other},
      {"no identifier", std::nullopt, fourcc("bltn"), std::nullopt, InputKind::other},
  };
  for (const auto& row : rows) {
    auto device = device::fake::microphone(row.name, row.transport);
    device->uid = row.uid;
    device->data_source = row.data_source;
    EXPECT_EQ(classify_input(*device), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tavrin::audio
