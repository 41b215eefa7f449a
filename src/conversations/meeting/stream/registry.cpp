#include "meeting/stream/registry.hpp"

#include <algorithm>

#include "app_settings/apply.hpp"
#include "desktop/process_exit.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::meeting::stream {

namespace {

struct RegistryEntry {
  std::string meeting_id;
  PreviewLink link;
};

struct Registry {
  std::mutex mutex;
  std::vector<RegistryEntry> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::optional<PreviewLink> registry_find(const std::string& meeting_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& entry : r.entries)
    if (entry.meeting_id == meeting_id) return entry.link;
  return std::nullopt;
}

std::string registry_trimmed(const std::string& code) {
  const std::string_view trimmed = base::unicode::trim_ascii(code);
  return trimmed.empty() ? "auto" : std::string(trimmed);
}

bool registry_exiting() { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); }

}  // namespace

LiveLanguages LiveLanguages::normalized(LiveLanguages pair, bool in_person) {
  pair.microphone_language = registry_trimmed(pair.microphone_language);
  pair.system_language = registry_trimmed(pair.system_language);
  if (in_person) pair.system_live = false;
  return pair;
}

LiveLanguages LiveLanguages::from_settings(const std::string& fallback, bool in_person) {
  std::string language = app_settings::transcription_language().language;
  if (language.empty()) language = fallback;
  language = registry_trimmed(language);
  const auto values = app_settings::published_values();
  LiveLanguages pair{language, false, language, false};
  if (values.live_transcript) {
    pair.microphone_live = values.live_transcript_microphone;
    pair.system_live = values.live_transcript_system && !in_person;
  }
  return pair;
}

void register_preview(std::string meeting_id, PreviewLink link) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back({std::move(meeting_id), std::move(link)});
}

void unregister_preview(const std::string& meeting_id) {
  std::vector<RegistryEntry> removed;  // dropped outside the lock: dropping a sender may wake others
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto keep = std::stable_partition(r.entries.begin(), r.entries.end(),
                                      [&](const RegistryEntry& e) { return e.meeting_id != meeting_id; });
    std::move(keep, r.entries.end(), std::back_inserter(removed));
    r.entries.erase(keep, r.entries.end());
  }
}

std::optional<LiveLanguages> preview_snapshot(const std::string& meeting_id) {
  auto link = registry_find(meeting_id);
  if (!link) return std::nullopt;
  std::lock_guard lock(link->languages->mutex);
  return link->languages->languages;
}

base::Result<void> set_live_languages(const std::string& meeting_id, LiveLanguages languages) {
  auto link = registry_find(meeting_id);
  if (!link) return std::unexpected(base::Report("meeting " + meeting_id + " is not currently recording"));
  const LiveLanguages pair = LiveLanguages::normalized(std::move(languages), link->in_person);
  {
    std::lock_guard lock(link->languages->mutex);
    link->languages->languages = pair;
  }
  if (!link->languages_sender.send(pair))
    return std::unexpected(base::Report("could not update live transcription: the live preview has ended"));
  return {};
}

bool live_transcription_on(const std::string& meeting_id) {
  if (auto pair = preview_snapshot(meeting_id)) return pair->microphone_live || pair->system_live;
  const auto values = app_settings::published_values();
  return values.live_transcript && (values.live_transcript_microphone || values.live_transcript_system);
}

LiveSnapshot live_transcript_snapshot(const std::string& meeting_id, std::chrono::nanoseconds timeout) {
  auto link = registry_find(meeting_id);
  if (!link) return NotLive{};
  {
    std::lock_guard lock(link->languages->mutex);
    const auto& pair = link->languages->languages;
    if (!pair.microphone_live && !pair.system_live && !link->has_text->load(std::memory_order_acquire))
      return NotLive{};
  }
  if (registry_exiting()) return Unavailable{};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto [reply_sender, reply] = base::channel<std::optional<std::vector<TranscriptEntry>>>(1);
  SnapshotRequest request{std::make_shared<base::Sender<std::optional<std::vector<TranscriptEntry>>>>(
                              std::move(reply_sender)),
                          deadline};
  if (!link->requests_sender.try_send(std::move(request))) return Unavailable{};
  for (;;) {
    auto answer = reply.recv_timeout(std::chrono::milliseconds(50));
    if (answer) {
      if (!*answer) return NotLive{};
      return std::move(**answer);
    }
    if (answer.error() == base::RecvTimeoutError::disconnected) return Unavailable{};
    if (std::chrono::steady_clock::now() >= deadline || registry_exiting()) return Unavailable{};
  }
}

PreviewRegistration::PreviewRegistration(std::string meeting_id, PreviewLink link) : meeting_id_(std::move(meeting_id)) {
  register_preview(meeting_id_, std::move(link));
}

PreviewRegistration::~PreviewRegistration() { unregister_preview(meeting_id_); }

}  // namespace tavrin::meeting::stream
