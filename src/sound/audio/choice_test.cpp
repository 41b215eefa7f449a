#include "audio/choice.hpp"

#include <gtest/gtest.h>

#include "audio/device/fake.hpp"
#include "base/log.hpp"

namespace tavrin::audio {
namespace {

using device::fourcc;
using Kind = MicrophoneChoice::Kind;
constexpr auto B = InputKind::builtin_microphone;
constexpr auto BT = InputKind::bluetooth;
constexpr auto AG = InputKind::aggregate_or_virtual;
constexpr auto CC = InputKind::continuity_capture;
constexpr auto O = InputKind::other;

TEST(MicrophoneChoice, OwnVirtualMicrophone) {
  EXPECT_TRUE(is_own_virtual_microphone("Tavrin Microphone"));
  EXPECT_TRUE(is_own_virtual_microphone("  tAVRIN microphone 2 "));
  EXPECT_FALSE(is_own_virtual_microphone("My Tavrin Microphone"));
}

TEST(MicrophoneChoice, Rules) {
  using Out = std::variant<MicrophoneChoice, std::string>;
  struct Row {
    const char* name;
    std::optional<std::string> required;
    std::vector<std::string> names;
    std::optional<std::string> default_name;
    std::vector<InputKind> kinds;
    bool lid_closed;
    bool avoid_bluetooth;
    std::optional<std::string> saved;
    Out expected;
  };
  const Row rows[] = {
      {"required found", "USB", {"Mac", "USB"}, "Mac", {B, O}, false, true, std::nullopt, MicrophoneChoice{Kind::named, 1, 0}},
      {"required differs in case", "usb", {"USB"}, "USB", {O}, false, true, std::nullopt, "microphone is unavailable: usb"},
      {"required own virtual", "Tavrin Microphone", {"Tavrin Microphone"}, std::nullopt, {AG}, false, true, std::nullopt,
       "Tavrin cannot capture from its own virtual microphone: Tavrin Microphone"},
      {"nothing listed", std::nullopt, {}, std::nullopt, {}, false, true, std::nullopt, "no microphone is available"},
      {"saved Bluetooth is used", std::nullopt, {"Mac", "Buds"}, "Mac", {B, BT}, false, true, "Buds",
       MicrophoneChoice{Kind::named, 1, 0}},
      {"saved own virtual is ignored", std::nullopt, {"Mac", "USB"}, "USB", {B, O}, false, true, " TAVRIN MICROPHONE ",
       MicrophoneChoice{Kind::default_, 0, 0}},
      {"saved gone", std::nullopt, {"Mac", "USB"}, "USB", {B, O}, false, true, "Old", MicrophoneChoice{Kind::default_, 0, 1}},
      {"saved built-in, lid closed", std::nullopt, {"Mac", "USB"}, "USB", {B, O}, true, true, "Mac",
       MicrophoneChoice{Kind::default_, 0, 3}},
      {"saved and default built-in, lid closed", std::nullopt, {"Mac", "USB"}, "Mac", {B, O}, true, true, "Mac",
       MicrophoneChoice{Kind::other, 1, 3}},
      {"only built-in, lid closed", std::nullopt, {"Mac"}, "Mac", {B}, true, true, std::nullopt,
       "the built-in microphone is off while the lid is closed"},
      {"Bluetooth default, USB chosen", std::nullopt, {"Buds", "USB"}, "Buds", {BT, O}, false, true, std::nullopt,
       MicrophoneChoice{Kind::other, 1, 0}},
      {"Bluetooth default, built-in first", std::nullopt, {"Buds", "USB", "Mac"}, "Buds", {BT, O, B}, false, true,
       std::nullopt, MicrophoneChoice{Kind::other, 2, 0}},
      {"Bluetooth default kept without the rule", std::nullopt, {"Buds", "USB"}, "Buds", {BT, O}, false, false,
       std::nullopt, MicrophoneChoice{Kind::default_, 0, 0}},
      {"Bluetooth default beside an aggregate", std::nullopt, {"Buds", "Agg", "Phone"}, "Buds", {BT, AG, CC}, false, true,
       std::nullopt, MicrophoneChoice{Kind::default_, 0, 0}},
      {"own virtual default, only Bluetooth left", std::nullopt, {"Tavrin Microphone", "Buds"}, "Tavrin Microphone",
       {AG, BT}, false, true, std::nullopt, MicrophoneChoice{Kind::other, 1, 0}},
      {"default not listed", std::nullopt, {"USB"}, "Elsewhere", {O}, false, true, std::nullopt,
       MicrophoneChoice{Kind::default_, 0, 0}},
      {"no default, only virtual", std::nullopt, {"Agg"}, std::nullopt, {AG}, false, true, std::nullopt,
       "no microphone is available"},
  };
  for (const auto& row : rows) {
    const auto got = resolve_default_microphone(row.required, row.names, row.default_name, row.kinds, row.lid_closed,
                                                row.avoid_bluetooth, row.saved);
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

struct Devices {
  device::fake::Host host;
  std::shared_ptr<device::fake::Device> add(std::string name, std::uint32_t transport) {
    auto device = device::fake::microphone(std::move(name), transport);
    host.list.push_back(device);
    return device;
  }
};

std::string failure(const OpenOutcome& outcome) {
  if (auto* failed = std::get_if<OpenFailed>(&outcome)) return failed->error.message();
  return "";
}

TEST(MicrophoneChoice, OpensAvoidingBluetoothAndLogsBoth) {
  Devices d;
  d.add("Buds", fourcc("blue"));
  d.add("USB Mic", fourcc("usb "));
  d.host.default_index = 0;
  base::log::Capture capture;
  auto outcome = open_microphone(d.host, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Opened>(outcome)) << failure(outcome);
  EXPECT_EQ(std::get<Opened>(outcome).stream->device_name(), "USB Mic");
  const auto warning = capture.find(
      "the system default input is Tavrin Microphone, off with the lid closed, Bluetooth, or missing; using another "
      "microphone");
  ASSERT_EQ(warning.size(), 1U);
  EXPECT_EQ(warning[0].field("default"), "Buds");
  EXPECT_EQ(warning[0].field("using"), "USB Mic");

  // The dictation microphone, kept open between dictations, asks for 40 ms pieces.
  EXPECT_EQ(d.host.list[1]->last_stream()->buffer, 1920U);

  // Meetings do not follow the Bluetooth rule, and take the device's own pieces.
  auto meeting = open_microphone(d.host, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Opened>(meeting));
  EXPECT_EQ(std::get<Opened>(meeting).stream->device_name(), "Buds");
  EXPECT_EQ(d.host.list[0]->last_stream()->buffer, std::nullopt);
}

TEST(MicrophoneChoice, SavedMicrophoneFallbacks) {
  Devices d;
  d.add("Desk", fourcc("usb "));
  auto saved = d.add("Saved", fourcc("usb "));
  d.host.default_index = 0;
  base::log::Capture capture;
  MicrophoneRequest request{std::nullopt, std::string("Gone"), std::nullopt, std::nullopt, false, true};
  auto outcome = open_microphone(d.host, request, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Opened>(outcome));
  EXPECT_EQ(std::get<Opened>(outcome).stream->reason(), 1);
  EXPECT_EQ(capture.find("the saved microphone is not connected; using the system default").size(), 1U);

  // A saved microphone that will not open: three attempts, then the default with reason 2.
  saved->accepts = [](const device::InputConfig&, std::optional<std::uint32_t>) -> base::Result<void> {
    return std::unexpected(base::Report("busy"));
  };
  request.saved = "Saved";
  request.retry_saved = true;
  outcome = open_microphone(d.host, request, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Opened>(outcome));
  EXPECT_EQ(std::get<Opened>(outcome).stream->device_name(), "Desk");
  EXPECT_EQ(std::get<Opened>(outcome).stream->reason(), 2);
  EXPECT_EQ(capture.find("could not open the selected microphone; retrying").size(), 2U);
  EXPECT_EQ(capture.find("the saved microphone would not open; using the system default").size(), 1U);

  // Already open: Keep, and nothing logged or opened.
  const auto before = capture.events().size();
  request = {std::nullopt, std::string("Gone"), std::string("Desk"), std::nullopt, true, true};
  outcome = open_microphone(d.host, request, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Keep>(outcome));
  EXPECT_EQ(std::get<Keep>(outcome).reason, 1);
  EXPECT_EQ(capture.events().size(), before);
}

TEST(MicrophoneChoice, CallInputAndFailures) {
  Devices d;
  d.add("Desk", fourcc("usb "));
  auto headset = d.add("Headset", fourcc("usb "));
  d.host.default_index = 0;
  MicrophoneRequest request;
  request.call_input = "Headset-id";
  auto outcome = open_microphone(d.host, request, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Opened>(outcome));
  EXPECT_EQ(std::get<Opened>(outcome).stream->device_name(), "Headset");

  request = {std::string("Nowhere"), std::nullopt, std::nullopt, std::nullopt, false, true};
  EXPECT_EQ(failure(open_microphone(d.host, request, std::nullopt)), "microphone is unavailable: Nowhere");
  d.host.enumerate_error = "Connection refused";
  EXPECT_EQ(failure(open_microphone(d.host, {}, std::nullopt)), "could not enumerate input devices");
  d.host.enumerate_error.reset();
  d.host.list.clear();
  d.host.default_index.reset();
  EXPECT_EQ(failure(open_microphone(d.host, {}, std::nullopt)), "no microphone is available");
}

TEST(MicrophoneChoice, ListForTheSettingsWindow) {
  Devices d;
  d.add("b", fourcc("blue"));
  d.add("A", fourcc("usb "));
  d.add("a", fourcc("usb "));
  d.add("a", fourcc("usb "));
  d.add("Tavrin Microphone", fourcc("virt"));
  auto unnamed = d.add("x", fourcc("usb "));
  unnamed->name_text.reset();
  d.host.default_index = 0;
  auto list = list_microphones(d.host);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->names, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(list->would_use, "A");
  EXPECT_EQ(list->bluetooth_passed_over, "b");
  EXPECT_FALSE(list->default_is_own_virtual);
  EXPECT_EQ(list->no_microphone_source, std::nullopt);
  // A monitor as the default source: what the system input carries is named.
  d.host.monitor_default = "Monitor of Speakers";
  list = list_microphones(d.host);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->no_microphone_source, "Monitor of Speakers");
}

}  // namespace
}  // namespace tavrin::audio
