#include "kivra_ui/capture_capsule/feed/feed.hpp"

#include <algorithm>
#include <system_error>

#include "capture_host/screen_access.hpp"
#include "durable/durable.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {
namespace {

namespace access = capture_host::screen_access;

constexpr std::uint8_t kFinished = 5;

// Screen capture is neither usable nor granted by the quick check: a fresh check decides, and
// unless it finds access granted and usable the capsule gets the notice. Returns whether access
// is usable.
bool confirm_access(const std::function<void()>& notice) {
  if (access::usable() || access::preflight()) return true;
  if (access::recheck_and_remember() == access::ScreenAccess::Granted) return true;
  notice();
  return false;
}

std::optional<Image> decode_file(const Decoder& decode, const std::filesystem::path& path) {
  auto bytes = durable::read_file(path);
  if (!bytes) return std::nullopt;
  return decode(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

}  // namespace

std::optional<Image> load_thumbnail(const Decoder& decode, const std::filesystem::path& bundle) {
  if (auto image = decode_file(decode, bundle / "frames" / "frame-01.png")) return image;
  return decode_file(decode, bundle / "contact-sheet.png");
}

FollowedStatus followed_status(const capture_host::ProgressSnapshot& snapshot) {
  FollowedStatus status;
  if (snapshot.recording) status.recording = FollowedStatus::Recording{snapshot.recording->bundle, snapshot.recording->live};
  for (const auto& stopped : snapshot.stopped)
    status.recent.push_back({stopped.bundle, stopped.cancelled, static_cast<std::uint8_t>(stopped.stage)});
  if (const auto& last = snapshot.last) {
    const auto code = static_cast<std::uint8_t>(last->stage);
    status.recent.push_back({last->bundle, last->stage == capture_host::CaptureStage::cancelled, code});
    FollowedStatus::Current current{last->bundle, std::nullopt, last->error, code};
    if (last->words) current.narration.emplace(*last->words, last->missing_transcript);
    status.current = std::move(current);
  }
  return status;
}

namespace {

constexpr std::uint8_t kFailedCode = 7;

bool holds(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& folder) {
  return std::ranges::find(folders, folder) != folders.end();
}

}  // namespace

std::vector<CapsuleUpdate> diff(FeedMemory& memory, const FollowedStatus& status) {
  std::vector<CapsuleUpdate> out;
  std::optional<std::filesystem::path> current;
  if (status.current) current = status.current->folder;
  const bool seen_before = std::exchange(memory.seen, true);
  const auto old_current = std::exchange(memory.last_current, current);
  std::vector<std::filesystem::path> known;
  if (status.recording) known.push_back(status.recording->folder);
  for (const auto& recent : status.recent) known.push_back(recent.folder);
  const auto old_known = std::exchange(memory.known, std::move(known));

  // A capture that failed before it was ever followed: it is followed from its failure on.
  if (seen_before && current && !status.recording && !holds(old_known, *current) && old_current != current &&
      status.current->code == kFailedCode && memory.tracked != current) {
    memory.tracked = current;
    memory.tracked_code = 0;
    memory.had_material = false;
  }
  if (status.recording) {
    if (memory.tracked != status.recording->folder) {
      memory.tracked = status.recording->folder;
      memory.tracked_code = 0;
      memory.had_material = status.recording->material;
      out.push_back(CapsuleUpdate::capture_state(0));
    }
    if (status.recording->material) memory.had_material = true;
    return out;
  }
  if (!memory.tracked) return out;
  const FollowedStatus::Current* found_current = nullptr;
  std::optional<std::uint8_t> code;
  for (const auto& recent : status.recent) {
    if (recent.folder != *memory.tracked) continue;
    code = recent.gone ? 6 : recent.code;
    break;
  }
  if (!code && status.current && status.current->folder == *memory.tracked) code = status.current->code;
  if (status.current && status.current->folder == *memory.tracked) found_current = &*status.current;
  if (!code) {
    if (memory.tracked_code == 0) {
      memory.tracked.reset();
      out.push_back(CapsuleUpdate::of(CapsuleUpdate::Kind::recording_gone));
    }
    return out;
  }
  if (*code == memory.tracked_code) return out;
  memory.tracked_code = *code;
  if (*code == kFailedCode) {
    out.push_back(CapsuleUpdate::failed(found_current ? found_current->error : std::nullopt, memory.had_material));
  } else {
    if (*code == 5 && found_current && found_current->narration && found_current->narration->first == 0 &&
        !found_current->narration->second) {
      out.push_back(CapsuleUpdate::of(CapsuleUpdate::Kind::no_speech));
    }
    out.push_back(CapsuleUpdate::capture_state(*code));
  }
  return out;
}

void follow_status(FeedMemory& memory, const FollowedStatus& status, const CapsuleFeedTarget& capsule,
                   const Decoder& decode) {
  if (capsule.poke_ink) capsule.poke_ink();
  const auto updates = diff(memory, status);
  const auto notice = [&] {
    if (capsule.permission_needed) capsule.permission_needed();
  };
  bool frame_missing = false;
  const bool copied = std::ranges::any_of(updates, [](const CapsuleUpdate& u) {
    return u.kind == CapsuleUpdate::Kind::capture_state && u.first == kFinished;
  });
  if (copied && memory.tracked) {
    std::error_code ec;
    frame_missing = !std::filesystem::exists(*memory.tracked / "frames" / "frame-01.png", ec);
    if (auto image = load_thumbnail(decode, *memory.tracked)) capsule.show_thumbnail(*image);
  }
  for (const CapsuleUpdate& update : updates) {
    if (update.kind == CapsuleUpdate::Kind::failed && !confirm_access(notice)) continue;
    capsule.update(update);
  }
  // A capture that finished without frames may have been refused the screen.
  if (frame_missing) confirm_access(notice);
}

void run(base::Receiver<capture_host::Wake> wakes, std::shared_ptr<capture_host::ProgressFeed> progress,
         CapsuleFeedTarget capsule, Decoder decode, std::chrono::nanoseconds timeout) {
  // Held weakly, so that the wake-ups end when the feed goes.
  std::weak_ptr<capture_host::ProgressFeed> weak = progress;
  progress.reset();
  FeedMemory memory;
  for (;;) {
    auto woken = wakes.recv_timeout(timeout);
    if (!woken) {
      if (woken.error() == base::RecvTimeoutError::disconnected) return;
      continue;
    }
    // Wake-ups that came meanwhile are one change: the snapshot already holds them.
    while (wakes.try_recv()) {
    }
    const auto feed = weak.lock();
    if (!feed) return;
    follow_status(memory, followed_status(feed->snapshot()), capsule, decode);
  }
}

}  // namespace tavrin::kivra_ui::capture_capsule::feed
