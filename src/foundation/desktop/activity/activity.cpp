#include "desktop/activity/activity.hpp"

#include <mutex>
#include <utility>

namespace tavrin::desktop::activity {

namespace {

struct ActivityStore {
  std::mutex lock;
  std::optional<std::string> meeting;
  std::shared_ptr<std::atomic<std::uint64_t>> position = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t length = 0;
  bool playing = false;
  std::atomic<std::uint64_t> generation{0};
  std::mutex notice_lock;
  std::optional<std::string> notice;
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ActivityStore>& slot() {
  static std::shared_ptr<ActivityStore> store;
  return store;
}

std::shared_ptr<ActivityStore> store() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

std::shared_ptr<ActivityStore> store_or_create() {
  std::lock_guard lock(slot_mutex());
  if (!slot()) slot() = std::make_shared<ActivityStore>();
  return slot();
}

}  // namespace

PlaybackRun start_playback(std::string meeting, std::uint64_t start, std::uint64_t length) {
  const auto s = store_or_create();
  std::lock_guard lock(s->lock);
  s->meeting = std::move(meeting);
  s->position->store(start);
  s->length = length;
  s->playing = true;
  return PlaybackRun{s->position, s->generation.fetch_add(1) + 1};
}

void stop_playback() {
  if (const auto s = store()) {
    std::lock_guard lock(s->lock);
    s->generation.fetch_add(1);
    s->meeting.reset();
    s->playing = false;
  }
}

void mark_ended(std::uint64_t generation) {
  const auto s = store();
  if (!s) return;
  std::lock_guard lock(s->lock);
  if (!s->meeting || s->generation.load() != generation) return;
  s->playing = false;
  s->position->store(s->length);
}

std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter() {
  auto s = store_or_create();
  return std::shared_ptr<const std::atomic<std::uint64_t>>(s, &s->generation);
}

void set_notice(std::string notice) {
  const auto s = store_or_create();
  std::lock_guard lock(s->notice_lock);
  s->notice = std::move(notice);
}

std::uint64_t generation() {
  const auto s = store();
  return s ? s->generation.load() : 0;
}

void mark_changed() {
  const auto s = store();
  if (!s) return;
  std::lock_guard lock(s->lock);
  s->generation.fetch_add(1);
  if (s->meeting) s->playing = false;
}

std::optional<Snapshot> snapshot() {
  const auto s = store();
  if (!s) return std::nullopt;
  std::lock_guard lock(s->lock);
  if (!s->meeting) return std::nullopt;
  return Snapshot{*s->meeting, std::min(s->position->load(), s->length), s->length, s->playing};
}

std::optional<std::string> take_notice() {
  const auto s = store();
  if (!s) return std::nullopt;
  std::lock_guard lock(s->notice_lock);
  return std::exchange(s->notice, std::nullopt);
}

void resume(const std::function<void(const std::string&, std::uint64_t, std::uint64_t)>& play) {
  const auto current = snapshot();
  if (!current) return;
  const auto from = current->position >= current->length ? 0 : current->position;
  play(current->meeting, from, current->length);
}

void reset_for_tests() {
  std::lock_guard lock(slot_mutex());
  slot().reset();
}

}  // namespace tavrin::desktop::activity
