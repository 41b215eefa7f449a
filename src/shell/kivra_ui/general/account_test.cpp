// The microphone line of the general pane: which microphone Tavrin really hears and why, over
// the audio input's reports, one case a row.

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra_ui/general/account.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

TEST(MicrophoneLine, TheExplanationTellsWhichInputIsHeardAndWhy) {
  const support::UiLanguageGuard language;
  desktop::i18n::set_language("en");
  struct Case {
    const char* name;
    MicrophoneStatus status;
    std::optional<std::string> saved;
    std::string value;
    std::optional<std::string> explanation;
    bool error;
  };
  MicrophoneStatus usual;
  usual.devices = {"Headset", "Built-in"};
  usual.default_name = "Built-in";
  auto virtual_default = usual;
  virtual_default.virtual_default = true;
  auto lid = usual;
  lid.lid_closed = true;
  lid.lid_off_builtin = "Built-in";
  lid.default_name = "Headset";
  auto lid_unknown = lid;
  lid_unknown.default_name.reset();
  auto bluetooth = usual;
  bluetooth.bluetooth_default = "Buds";
  auto monitor = usual;
  monitor.devices.clear();
  monitor.default_name = "Monitor of Speakers";
  monitor.no_microphone_source = "Speakers";
  monitor.virtual_default = true;
  auto failing = usual;
  failing.listing_failure = "could not connect to the sound server";
  const Case cases[] = {
      {"saved and connected", usual, "Headset", "Headset", std::nullopt, false},
      {"saved, not connected", usual, "USB mic", "Built-in (system default)", "USB mic isn't connected; using the system input", false},
      {"virtual default", virtual_default, std::nullopt, "Built-in (system default)",
       "A virtual microphone is the system default, so Tavrin listens to Built-in", false},
      {"lid closed", lid, std::nullopt, "Headset (system default)",
       "Built-in is off while the lid is closed, so Tavrin listens to Headset", false},
      {"lid closed, saved built-in", lid, "Built-in", "Headset (system default)",
       "Built-in is off while the lid is closed, so Tavrin listens to Headset", false},
      {"lid closed, no default", lid_unknown, std::nullopt, "System default", "Built-in is off while the lid is closed", false},
      {"bluetooth default", bluetooth, std::nullopt, "Built-in (system default)", "Buds is Bluetooth, so Tavrin listens to Built-in",
       false},
      {"a monitor as default", monitor, std::nullopt, "Monitor of Speakers (system default)",
       "No microphone is connected, so the system input is the sound from Speakers", true},
      {"listing failed", failing, "USB mic", "USB mic", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = general::microphone_line(c.status, c.saved);
    EXPECT_EQ(line.value, c.value);
    EXPECT_EQ(line.explanation, c.explanation);
    EXPECT_EQ(line.error, c.error);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui
