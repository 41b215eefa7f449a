// The microphone picker's list over a private PulseAudio with two pipe sources: the listing
// thread's result and its options, a configured microphone that is not connected, and a server
// that stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/i18n.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/general/microphones.hpp"
#include "support/pulse_server.hpp"
#include "support/ui_language.hpp"
#include "support/process.hpp"

namespace tavrin::kivra_ui::general {
namespace {

using namespace std::chrono_literals;

// Polls until the listing started on `state` has delivered; whether the stored list changed.
bool listed(DesktopWindowState& state) {
  start_microphone_listing(state);
  bool changed = false;
  EXPECT_TRUE(support::eventually(
      [&] {
        changed = poll_microphone_listing(state) || changed;
        return !state.microphone_job;
      },
      30s));
  return changed;
}

DesktopWindowState window(std::optional<std::string> microphone) {
  app_settings::AppSettings settings;
  settings.microphone = std::move(microphone);
  return DesktopWindowState::make(std::move(settings), DesktopLink::unavailable());
}

TEST(MicrophoneList, TheOptionsFollowTheServersSourcesAndTheConfiguredMicrophone) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  support::PulseServer server;
  server.add_pipe_source("desk", "Desk Mic");
  server.add_pipe_source("usb", "USB Mic");
  server.set_default_source("desk");

  auto state = window(std::nullopt);
  EXPECT_TRUE(listed(state));
  EXPECT_EQ(microphone_options(state), (std::vector<MicrophoneOption>{{"System default", "Desk Mic", true, true},
                                                                       {"Desk Mic", std::nullopt, false, false},
                                                                       {"USB Mic", std::nullopt, false, false}}));
  EXPECT_FALSE(listed(state)) << "a second listing of the same devices changes nothing";
  ASSERT_TRUE(state.microphones) << "General's explanation reads the same listing";
  EXPECT_EQ(state.microphones->default_name, "Desk Mic");
  EXPECT_EQ(microphone_line(*state.microphones, std::nullopt).explanation, std::nullopt);

  // An output's monitor as the default source: General says the system input is its sound.
  server.add_null_sink("speakers", "Speakers");
  server.set_default_source("speakers.monitor");
  auto monitored = window(std::nullopt);
  EXPECT_TRUE(listed(monitored));
  ASSERT_TRUE(monitored.microphones);
  const auto line = microphone_line(*monitored.microphones, std::nullopt);
  EXPECT_EQ(line.explanation, "No microphone is connected, so the system input is the sound from Monitor of Speakers");
  EXPECT_TRUE(line.error);
  server.set_default_source("desk");

  state.edit.microphone = "Shure MV7";
  const auto options = microphone_options(state);
  ASSERT_EQ(options.size(), 4U);
  EXPECT_EQ(options.back(), (MicrophoneOption{"Shure MV7", "not connected", false, true}));
  EXPECT_FALSE(options.front().selected);

  server.kill();
  for (const std::optional<std::string> configured : {std::optional<std::string>(), std::optional<std::string>("USB Mic")}) {
    auto stopped = window(configured);
    listed(stopped);
    const auto left = microphone_options(stopped);
    ASSERT_EQ(left.size(), 1U) << stopped.microphone_list.error.value_or("no error");
    EXPECT_EQ(left[0].label, "System default");
    EXPECT_EQ(left[0].selected, !configured);
  }
}

TEST(MicrophoneList, BeforeAnyListingOnlyTheSystemDefaultIsOffered) {
  auto state = window("Shure MV7");
  const auto options = microphone_options(state);
  ASSERT_EQ(options.size(), 1U);
  EXPECT_FALSE(options[0].selected);
  EXPECT_FALSE(poll_microphone_listing(state)) << "no listing runs";
}

// The lid's note goes only to the device named byte for byte like the lid microphone; with no
// microphone saved only "System default" is selected.
TEST(MicrophoneList, TheLidNoteMarksOnlyTheExactNameOfTheLidMicrophone) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  struct Case {
    const char* name;
    std::optional<std::string> lid;
    std::vector<std::optional<std::string>> details;  // of "MacBook Mic", "macbook mic", "USB Mic"
  } cases[] = {
      {"the exact name", "MacBook Mic", {"off while the lid is closed", std::nullopt, std::nullopt}},
      {"equal only up to case", "MACBOOK MIC", {std::nullopt, std::nullopt, std::nullopt}},
      {"no lid microphone", std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto state = window(std::nullopt);
    state.microphone_list.devices = {"MacBook Mic", "macbook mic", "USB Mic"};
    state.microphone_list.lid_off_builtin = c.lid;
    const auto options = microphone_options(state);
    ASSERT_EQ(options.size(), 4U) << c.name;
    EXPECT_TRUE(options[0].selected) << c.name;
    for (std::size_t i = 1; i < options.size(); ++i) {
      EXPECT_EQ(options[i].label, state.microphone_list.devices[i - 1]) << c.name;
      EXPECT_EQ(options[i].detail, c.details[i - 1]) << c.name << ": " << options[i].label;
      EXPECT_FALSE(options[i].selected) << c.name << ": " << options[i].label;
    }
  }
}

// What General explains from one listing of the audio input, first reason that applies; the
// monitor's sentence, in the error tone, wins over every other.
TEST(MicrophoneList, GeneralExplainsTheMicrophoneHeardFromTheListing) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const auto fixture = [](std::vector<std::string> names, std::optional<std::string> would_use) {
    audio::MicrophoneList list;
    list.names = std::move(names);
    list.would_use = std::move(would_use);
    return list;
  };
  auto gone = fixture({"USB Mic"}, "USB Mic");
  auto lid = fixture({"Built-in Mic", "USB Mic"}, "USB Mic");
  lid.lid_closed_builtin = "Built-in Mic";
  auto virtual_default = fixture({"USB Mic"}, "Tavrin Microphone");
  virtual_default.default_is_own_virtual = true;
  auto bluetooth = fixture({"Head Set", "USB Mic"}, "USB Mic");
  bluetooth.bluetooth_passed_over = "Head Set";
  auto monitor = fixture({}, std::nullopt);
  monitor.no_microphone_source = "Monitor of Speakers";
  auto monitor_and_gone = gone;
  monitor_and_gone.no_microphone_source = "Monitor of Speakers";
  auto monitor_and_lid = lid;
  monitor_and_lid.no_microphone_source = "Monitor of Speakers";
  const std::string heard_monitor = "No microphone is connected, so the system input is the sound from Monitor of Speakers";
  struct Case {
    const char* name;
    base::Result<audio::MicrophoneList> listed;
    std::optional<std::string> saved;
    std::string value;
    std::optional<std::string> explanation;
    bool error;
  } cases[] = {
      {"a saved microphone not connected", gone, "Shure MV7", "USB Mic (system default)",
       "Shure MV7 isn't connected; using the system input", false},
      {"a saved microphone connected", gone, "USB Mic", "USB Mic", std::nullopt, false},
      {"the lid closed", lid, std::nullopt, "USB Mic (system default)",
       "Built-in Mic is off while the lid is closed, so Tavrin listens to USB Mic", false},
      {"a virtual default", virtual_default, std::nullopt, "Tavrin Microphone (system default)",
       "A virtual microphone is the system default, so Tavrin listens to Tavrin Microphone", false},
      {"a Bluetooth default", bluetooth, std::nullopt, "USB Mic (system default)",
       "Head Set is Bluetooth, so Tavrin listens to USB Mic", false},
      {"a monitor as the default", monitor, std::nullopt, "System default", heard_monitor, true},
      {"the monitor over the lid", monitor_and_lid, std::nullopt, "USB Mic (system default)", heard_monitor, true},
      {"the monitor with a saved microphone gone", monitor_and_gone, "Shure MV7", "USB Mic (system default)",
       heard_monitor, true},
      {"a listing failure", std::unexpected(base::Report("Connection refused")), "Shure MV7", "Shure MV7",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto status = microphone_status(microphone_listing(c.listed));
    const auto line = microphone_line(status, c.saved);
    EXPECT_EQ(line.value, c.value) << c.name;
    EXPECT_EQ(line.explanation, c.explanation) << c.name;
    EXPECT_EQ(line.error, c.error) << c.name;
  }
}

// A failed listing says what the user can do, in the user's language; the sound server's own
// words stay in the log.
TEST(MicrophoneListing, AFailureIsSaidInTheUsersWords) {
  support::UiLanguageGuard guard;
  const base::Result<audio::MicrophoneList> failed =
      std::unexpected(base::Report("pa_context_connect() failed: Connection refused").context("could not enumerate input devices"));
  for (const auto& [language, words] :
       {std::pair{desktop::i18n::UiLanguage::english, "Check that PipeWire or PulseAudio is running"},
        std::pair{desktop::i18n::UiLanguage::estonian, "Kontrolli, kas PipeWire või PulseAudio töötab"},
        std::pair{desktop::i18n::UiLanguage::russian, "Проверьте, запущен ли PipeWire или PulseAudio"}}) {
    desktop::i18n::UI_LANGUAGE.store(language);
    const auto listing = microphone_listing(failed);
    ASSERT_TRUE(listing.error);
    EXPECT_NE(listing.error->find(words), std::string::npos) << *listing.error;
    EXPECT_EQ(listing.error->find("pa_context"), std::string::npos) << *listing.error;
    EXPECT_EQ(microphone_status(listing).listing_failure, listing.error);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
