#include "meeting/notes/notes.hpp"

#include "app_settings/apply.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "model_bridge.h"

namespace tavrin::meeting::notes {

std::string model_failure_text() { return std::string(desktop::i18n::translate("The on-device model failed")); }

std::optional<std::string> take_bridge_string(char* text) {
  if (!text) return std::nullopt;
  std::string copy = base::unicode::utf8_lossy(text);
  tavrin_apple_intelligence_free_string(text);
  return copy;
}

std::optional<WriterSettings> writer_settings_snapshot() {
  if (!app_settings::settings_snapshot()) return std::nullopt;
  const auto agent = app_settings::published_values().meeting_agent;
  return WriterSettings{agent.model, agent.effort, agent.agent};
}

AvailabilityCache::AvailabilityCache(std::function<std::int32_t()> query, const base::Clock& clock)
    : query_(std::move(query)), clock_(clock) {}

std::uint8_t AvailabilityCache::get() {
  // Held while the bridge is asked, so that callers within the same ten seconds share one query.
  std::lock_guard lock(mutex_);
  const auto now = clock_.now();
  if (asked_at_ && std::chrono::duration_cast<std::chrono::seconds>(now - *asked_at_).count() <= 9) return code_;
  const auto code = static_cast<std::uint32_t>(query_());
  code_ = static_cast<std::uint8_t>(code > 5 ? 5 : code);
  asked_at_ = now;
  return code_;
}

std::uint8_t apple_intelligence_availability() {
  static AvailabilityCache cache(&tavrin_apple_intelligence_availability, base::steady_clock());
  return cache.get();
}

namespace {
// The user sees a reason as the meeting's notes error and in the settings.
std::string notes_reason_text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }
}  // namespace

WriterAvailability writer_availability(app_settings::MeetingSummaries summaries,
                                       std::optional<app_settings::Agent> agent, std::uint8_t model_availability) {
  using app_settings::MeetingSummaries;
  switch (summaries) {
    case MeetingSummaries::tavrin: return {std::nullopt, kCloudWriter};
    case MeetingSummaries::agent:
      if (!agent) return {notes_reason_text("Choose an AI agent in Meetings › Settings › Summaries to write meeting notes"), 0};
      return {std::nullopt, static_cast<std::uint8_t>(*agent)};
    case MeetingSummaries::mac: {
      static constexpr const char* kReasons[] = {
          "", "This computer does not support the on-device model",
          "Turn on the on-device model in the system settings to use this", "The on-device model is still downloading",
          "Requires a newer version of the system"};
      if (model_availability == 0) return {std::nullopt, kOnDeviceWriter};
      if (model_availability < 5) return {notes_reason_text(kReasons[model_availability]), 0};
      return {notes_reason_text("The on-device model is unavailable"), 0};
    }
    case MeetingSummaries::off: break;
  }
  if (model_availability == 0) return {std::nullopt, kOnDeviceWriter};
  return {notes_reason_text("Turn on Summaries in Meetings › Settings to write meeting notes"), 0};
}

WriterAvailability notes_unavailable_reason() {
  using app_settings::MeetingSummaries;
  const auto summaries = app_settings::meeting_summaries();
  const auto settings = writer_settings_snapshot();
  // The cloud service and the agents need no word from the on-device model.
  const bool asks_model = summaries != MeetingSummaries::tavrin && summaries != MeetingSummaries::agent;
  return writer_availability(summaries, settings ? settings->agent : std::nullopt,
                             asks_model ? apple_intelligence_availability() : std::uint8_t{5});
}

std::uint64_t context_size_of(const WriterAvailability& writer, const std::function<std::intptr_t()>& model_context) {
  if (writer.reason) return 0;
  if (writer.writer == kOnDeviceWriter) {
    const std::intptr_t size = model_context();
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
  }
  if (writer.writer <= 4) return 32000;
  return 0;
}

std::uint64_t notes_context_size() {
  return context_size_of(notes_unavailable_reason(), &tavrin_apple_intelligence_context_size);
}

}  // namespace tavrin::meeting::notes
