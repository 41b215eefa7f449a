#include "audio/watch.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace tavrin::audio {
namespace {

struct Counts {
  std::uint64_t devices = DEVICE_CHANGES.load();
  std::uint64_t outputs = OUTPUT_CHANGES.load();
  std::uint64_t restarts = SERVICE_RESTARTS.load();
  std::uint64_t lists = DEVICE_LIST_CHANGES.load();
  Counts since() const {
    Counts now;
    return {now.devices - devices, now.outputs - outputs, now.restarts - restarts, now.lists - lists};
  }
  bool operator==(const Counts&) const = default;
};

TEST(AudioWatch, ListenersOnlyCount) {
  struct Row {
    const char* name;
    std::function<void()> notify;
    Counts expected;
  };
  const Row rows[] = {
      {"default input", listeners::default_input_changed, {1, 0, 0, 0}},
      {"default output", listeners::default_output_changed, {0, 1, 0, 0}},
      {"a device came or went", listeners::devices_changed, {1, 1, 0, 1}},
      {"the server restarted", listeners::service_restarted, {0, 0, 1, 0}},
  };
  for (const auto& row : rows) {
    const Counts before;
    row.notify();
    EXPECT_EQ(before.since(), row.expected) << row.name;
  }
}

TEST(AudioWatch, TheBluetoothRuleCountsAsADeviceChangeWhenItChanges) {
  const bool was = avoid_bluetooth_microphone();
  const Counts before;
  set_avoid_bluetooth_microphone(was);
  EXPECT_EQ(before.since(), (Counts{0, 0, 0, 0}));
  set_avoid_bluetooth_microphone(!was);
  EXPECT_EQ(avoid_bluetooth_microphone(), !was);
  EXPECT_EQ(before.since(), (Counts{1, 0, 0, 0}));
  set_avoid_bluetooth_microphone(was);
}

}  // namespace
}  // namespace tavrin::audio
