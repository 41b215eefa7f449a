#include "meeting/notes/notes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "meeting/generator.hpp"
#include "model_bridge.h"
#include "support/ui_language.hpp"

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;

TEST(OnDeviceModel, AvailabilityIsAskedOncePerTenSecondsAndClampedToFive) {
  base::ManualClock clock;
  int queries = 0;
  std::int32_t answer = 3;
  AvailabilityCache cache([&] { return ++queries, answer; }, clock);
  EXPECT_EQ(cache.get(), 3);
  answer = 0;
  clock.advance(9s + 900ms);  // nine whole seconds: still the stored answer
  EXPECT_EQ(cache.get(), 3);
  EXPECT_EQ(queries, 1);
  clock.advance(1100ms);  // eleven seconds after the first query
  EXPECT_EQ(cache.get(), 0);
  EXPECT_EQ(queries, 2);
  // Out-of-range codes, negative ones included, are "unavailable for another reason".
  for (const std::int32_t odd : {7, -1}) {
    answer = odd;
    clock.advance(11s);
    EXPECT_EQ(cache.get(), 5) << odd;
  }
}

TEST(OnDeviceModel, BridgeStringsAreCopiedLossilyAndFreed) {
  EXPECT_EQ(take_bridge_string(nullptr), std::nullopt);
  // Allocated as the bridge allocates; a leak or a double free fails the sanitizer build.
  const char raw[] = "Q3 \xff plan";
  char* text = static_cast<char*>(std::malloc(sizeof raw));
  std::memcpy(text, raw, sizeof raw);
  EXPECT_EQ(take_bridge_string(text), "Q3 \xEF\xBF\xBD plan");
}

TEST(OnDeviceModel, LinuxBridgeAnswersAsAComputerWithoutAModel) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE = desktop::i18n::UiLanguage::english;
  EXPECT_EQ(tavrin_apple_intelligence_availability(), 5);
  EXPECT_EQ(tavrin_apple_intelligence_context_size(), 0);
  EXPECT_EQ(apple_intelligence_availability(), 5);
  char* error = nullptr;
  EXPECT_EQ(tavrin_apple_intelligence_chapter_lines("i", "p", 1000, &error), nullptr);
  EXPECT_EQ(take_bridge_string(error), "The on-device model is unavailable.");
  EXPECT_EQ(tavrin_apple_intelligence_notes("i", "p", true, 1000, nullptr), nullptr);  // no out-parameter
  for (char* (*call)(char**) : {+[](char** e) { return tavrin_apple_intelligence_notes(nullptr, "p", false, 1000, e); },
                                +[](char** e) { return tavrin_apple_intelligence_chapter("i", nullptr, 1000, e); }}) {
    error = nullptr;
    EXPECT_EQ(call(&error), nullptr);
    EXPECT_EQ(take_bridge_string(error), "The on-device model is unavailable.");
  }
  // Through the generator, whose on-device road the app's writers take.
  generator::Writers writers = generator::app_writers();
  writers.availability = [] { return WriterAvailability{std::nullopt, kOnDeviceWriter}; };
  EXPECT_EQ(generator::notes("i", "p", 1s, writers).error().text(), "The on-device model is unavailable.");
  EXPECT_EQ(generator::title("i", "p", 1s, writers).error().text(), "The on-device model is unavailable.");
  // With summaries on the on-device model, the reason the user reads, in each language.
  const struct {
    desktop::i18n::UiLanguage language;
    const char* reason;
  } reasons[] = {
      {desktop::i18n::UiLanguage::english, "The on-device model is unavailable"},
      {desktop::i18n::UiLanguage::estonian, "Seadmesisene mudel pole saadaval"},
      {desktop::i18n::UiLanguage::russian, "Локальная модель недоступна"},
  };
  for (const auto& r : reasons) {
    desktop::i18n::UI_LANGUAGE = r.language;
    EXPECT_EQ(writer_availability(app_settings::MeetingSummaries::mac, std::nullopt, apple_intelligence_availability())
                  .reason,
              r.reason);
  }
}

TEST(OnDeviceModel, ContextSizeFollowsTheWriter) {
  struct Case {
    WriterAvailability writer;
    std::intptr_t model_context;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{"Turn on Summaries in Meetings › Settings to write meeting notes", 0}, 4096, 0},
      {{std::nullopt, kCloudWriter}, 4096, 0},
      {{std::nullopt, 0}, 4096, 32000},  // Claude
      {{std::nullopt, 4}, 0, 32000},     // Cursor
      {{std::nullopt, kOnDeviceWriter}, 4096, 4096},
      {{std::nullopt, kOnDeviceWriter}, -1, 0},
  };
  for (const auto& c : cases) {
    int asked = 0;
    EXPECT_EQ(context_size_of(c.writer, [&] { return ++asked, c.model_context; }), c.expected)
        << int(c.writer.writer) << " " << c.model_context;
    // Only the on-device model's own size is asked for.
    EXPECT_EQ(asked, !c.writer.reason && c.writer.writer == kOnDeviceWriter ? 1 : 0);
  }
  // On Linux nothing the settings can choose gives the on-device model a context.
  EXPECT_EQ(context_size_of({std::nullopt, kOnDeviceWriter}, &tavrin_apple_intelligence_context_size), 0u);
}

}  // namespace
}  // namespace tavrin::meeting::notes
