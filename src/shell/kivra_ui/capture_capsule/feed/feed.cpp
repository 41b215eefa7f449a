#include "kivra_ui/capture_capsule/feed/feed.hpp"

#include <atomic>
#include <system_error>

#include "capture_host/screen_access.hpp"
#include "durable/durable.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {
namespace {

namespace access = capture_host::screen_access;

constexpr std::uint8_t kFinished = 5;

std::atomic<bool> permission_missing{false};

bool carries_capture(const Effect& e) { return !std::holds_alternative<PermissionNotice>(e); }

void post_permission_notice(const Capsule& capsule) {
  permission_missing.store(true);
  capsule.post(PermissionNotice{});
}

// Screen capture is neither usable nor granted by the quick check: a fresh check decides, and
// unless it finds access granted and usable the capsule gets the notice. Returns whether access
// is usable.
bool confirm_access(const Capsule& capsule) {
  if (access::usable() || access::preflight()) return true;
  if (access::recheck_and_remember() == access::ScreenAccess::Granted) return true;
  post_permission_notice(capsule);
  return false;
}

std::optional<Image> decode_file(const Decoder& decode, const std::filesystem::path& path) {
  auto bytes = durable::read_file(path);
  if (!bytes) return std::nullopt;
  return decode(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

}  // namespace

std::vector<Effect> effects_of(Remembered& remembered, const capture_host::CaptureStatus& status) {
  std::vector<Effect> out;
  if (status.capture != 0 && (status.capture != remembered.capture || status.bundle != remembered.bundle)) {
    if (status.capture != remembered.capture) {
      remembered.phase.reset();
      remembered.thumbnail_shown = false;
    }
    remembered.capture = status.capture;
    remembered.bundle = status.bundle;
    out.emplace_back(CurrentCapture{status.capture, status.bundle});
  }
  if (status.capture != 0 && remembered.phase != status.phase) {
    remembered.phase = status.phase;
    out.emplace_back(StatusChanged{status.capture, status.phase});
  }
  return out;
}

std::optional<Image> load_thumbnail(const Decoder& decode, const std::filesystem::path& bundle) {
  if (auto image = decode_file(decode, bundle / "frames" / "frame-01.png")) return image;
  return decode_file(decode, bundle / "contact-sheet.png");
}

bool capture_permission_missing() { return permission_missing.load(); }
void clear_capture_permission_flag() { permission_missing.store(false); }

namespace {

// One change of the followed status: wakes the capsule, posts its effects and the thumbnail.
void follow(Remembered& remembered, const capture_host::CaptureStatus& status, const Capsule& capsule,
            const Decoder& decode) {
  {
    capsule.wake();
    const auto effects = effects_of(remembered, status);
    bool frame_missing = false;
    for (const Effect& e : effects) {
      const auto* changed = std::get_if<StatusChanged>(&e);
      if (!changed || changed->phase != kFinished || !remembered.bundle || remembered.thumbnail_shown) continue;
      std::error_code ec;
      frame_missing = !std::filesystem::exists(*remembered.bundle / "frames" / "frame-01.png", ec);
      if (auto image = load_thumbnail(decode, *remembered.bundle)) {
        remembered.thumbnail_shown = true;
        capsule.show_thumbnail(*image);
      }
    }
    bool notice_posted = false;
    for (const Effect& e : effects) {
      if (carries_capture(e) && !notice_posted && !confirm_access(capsule)) {
        notice_posted = true;
        continue;
      }
      if (carries_capture(e) && notice_posted) continue;
      capsule.post(e);
    }
    // A capture that finished without frames may have been refused the screen.
    if (frame_missing && !notice_posted) confirm_access(capsule);
  }
}

}  // namespace

void run(capture_host::CaptureFeed feed, Capsule capsule, Decoder decode, std::chrono::nanoseconds timeout) {
  Remembered remembered;
  for (;;) {
    auto status = feed.wait_for_change(timeout);
    if (!status) {
      // A quiet spell is waited out again; with every sender gone no notice can come.
      if (status.error() == capture_host::WaitEnd::disconnected) return;
      continue;
    }
    follow(remembered, *status, capsule, decode);
  }
}

capture_host::CaptureStatus status_of(Numbering& numbering, const capture_host::ProgressSnapshot& snapshot) {
  std::optional<std::filesystem::path> bundle;
  capture_host::CaptureStage stage = capture_host::CaptureStage::recording;
  std::optional<std::string> failure;
  if (snapshot.recording) {
    bundle = snapshot.recording->bundle;
  } else if (!snapshot.stopped.empty()) {
    bundle = snapshot.stopped.back().bundle;
    stage = snapshot.stopped.back().stage;
  } else if (snapshot.last) {
    bundle = snapshot.last->bundle;
    stage = snapshot.last->stage;
    failure = snapshot.last->error;
  }
  if (bundle && bundle != numbering.bundle) {
    ++numbering.capture;
    numbering.bundle = bundle;
  }
  capture_host::CaptureStatus status;
  if (!bundle) return status;
  status.capture = numbering.capture;
  status.phase = static_cast<std::uint8_t>(stage);
  status.bundle = bundle;
  status.failure = std::move(failure);
  return status;
}

void run(base::Receiver<capture_host::Wake> wakes, std::shared_ptr<capture_host::ProgressFeed> progress, Capsule capsule,
         Decoder decode, std::chrono::nanoseconds timeout) {
  // Held weakly, so that the wake-ups end when the feed goes.
  std::weak_ptr<capture_host::ProgressFeed> weak = progress;
  progress.reset();
  Remembered remembered;
  Numbering numbering;
  std::optional<capture_host::CaptureStatus> last;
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
    auto status = status_of(numbering, feed->snapshot());
    if (status == last) continue;
    last = status;
    follow(remembered, status, capsule, decode);
  }
}

}  // namespace tavrin::kivra_ui::capture_capsule::feed
