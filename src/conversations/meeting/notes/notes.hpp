#pragma once
// Who writes a meeting's notes, titles and chapters, and the on-device model's side of its
// bridge: the applied writer settings, the reason nothing can write now, the model's cached
// availability and the writer's context size. The stored notes themselves are record.hpp's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_settings/agent.hpp"
#include "app_settings/meeting_settings.hpp"
#include "base/clock.hpp"
#include "meeting/notes/record.hpp"

namespace tavrin::meeting::notes {

// The failure text of the on-device language model when its bridge gives none of its own.
std::string model_failure_text();

// A text the on-device model's bridge returned (a result or a failure), copied with invalid
// UTF-8 replaced by U+FFFD and then freed by the bridge; none for a null pointer.
std::optional<std::string> take_bridge_string(char* text);

// --- Who writes notes, titles and chapters ----------------------------------------------------

// The writer codes: 0-4 the agents in `app_settings::kAgents` order, then these two.
inline constexpr std::uint8_t kOnDeviceWriter = 5;
inline constexpr std::uint8_t kCloudWriter = 7;

// The notes-writer part of the applied settings; model and effort absent when blank.
struct WriterSettings {
  std::optional<std::string> agent_model;
  std::optional<std::string> agent_effort;
  std::optional<app_settings::Agent> agent;
};
// None until the settings were first applied.
std::optional<WriterSettings> writer_settings_snapshot();

// Either a sentence for the user why nothing can be written now, or the writer code.
struct WriterAvailability {
  std::optional<std::string> reason;
  std::uint8_t writer = 0;
};
// The on-device model's availability code: 0 available, 1 device not eligible, 2 not turned on,
// 3 model not ready, 4 system too old, 5 anything else (Linux has no such model: 5, unless a
// test scripts one).
// The user interface and the notes logic ask often, so one answer serves for ten seconds.
class AvailabilityCache {
 public:
  AvailabilityCache(std::function<std::int32_t()> query, const base::Clock& clock);
  std::uint8_t get();

 private:
  std::function<std::int32_t()> query_;
  const base::Clock& clock_;
  std::mutex mutex_;
  std::optional<base::Clock::time_point> asked_at_;
  std::uint8_t code_ = 5;
};
std::uint8_t apple_intelligence_availability();
// The rule itself, over the summaries choice, the chosen agent and the model's availability.
WriterAvailability writer_availability(app_settings::MeetingSummaries summaries,
                                       std::optional<app_settings::Agent> agent, std::uint8_t model_availability);
// The rule over the applied settings.
WriterAvailability notes_unavailable_reason();

// The writer's context in tokens: 0 when nothing can write or the cloud service writes, the
// model's own context for the on-device model (a negative size read as 0), 32000 for an agent.
std::uint64_t context_size_of(const WriterAvailability& writer, const std::function<std::intptr_t()>& model_context);
std::uint64_t notes_context_size();

}  // namespace tavrin::meeting::notes
