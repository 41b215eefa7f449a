#include "capture_host/replay/x11_clip_stream.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_core/screencast_source.hpp"
#include "capture_core/x11_clip_ring.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/screens.hpp"
#include "platform/desktop_session.hpp"
#include "platform/x11_screen.hpp"

namespace tavrin::capture_host::replay {
namespace {

constexpr std::uint32_t kFrameRate = 15;
constexpr double kLongestSide = 2560;

class X11ClipStream final : public ClipStream {
 public:
  X11ClipStream(ClipGeometry geometry, std::vector<std::uint32_t> window_ids, bool exclude_overlays)
      : geometry_(geometry), shared_(std::make_shared<Shared>()) {
    shared_->window_ids = {window_ids.begin(), window_ids.end()};
    shared_->exclude_overlays = exclude_overlays;
  }
  ~X11ClipStream() override { close(); }

  std::expected<void, Error> start(capture_core::clip_ring::RingConfig config, base::Sender<DelegateEvent> events,
                                   capture_core::platform::x11_backing::OpenFrameSource open) {
    const bool cast = static_cast<bool>(open);
    auto ring = capture_core::clip_ring::ClipRing::start(
        std::move(config),
        [shared = shared_] {
          std::lock_guard guard(shared->lock);
          std::set<std::uint32_t> out = shared->window_ids;
          if (shared->exclude_overlays) out.merge(::platform::x11::capture_excluded_windows());
          return out;
        },
        [events, cast](std::string why) mutable {
          (void)events.try_send(DelegateEvent{DelegateEvent::Kind::stream_stopped, std::move(why), cast});
        },
        std::move(open));
    if (!ring) return std::unexpected(Error(ErrorKind::replay, ring.error().message()));
    ring_ = std::shared_ptr<capture_core::clip_ring::ClipRing>(std::move(*ring));
    return {};
  }

  ClipGeometry geometry() const override { return geometry_; }

  std::expected<void, Error> update(const std::vector<std::uint32_t>& window_ids, bool exclude_overlays) override {
    std::lock_guard guard(shared_->lock);
    shared_->window_ids = {window_ids.begin(), window_ids.end()};
    shared_->exclude_overlays = exclude_overlays;
    return {};
  }

  // The clip is written on a thread of its own; the ring goes on filling meanwhile.
  void export_clip(const std::filesystem::path& path, double seconds, base::Sender<ExportDone> done) override {
    if (!ring_) {
      (void)done.try_send(std::unexpected(Error(ErrorKind::replay, "the replay buffer is closed")));
      return;
    }
    std::lock_guard guard(exports_lock_);
    std::erase_if(exports_, [](const base::WatchedThread& t) { return t.finished(); });
    auto started = base::try_spawn_watched("capture-replay-export", [ring = ring_, path, seconds, done]() mutable {
      auto wrote = ring->export_clip(path, seconds);
      if (wrote) {
        const auto ms = [](std::chrono::nanoseconds n) { return std::chrono::duration_cast<std::chrono::milliseconds>(n).count(); };
        BASE_INFO("tavrin::capture_host::replay", "replay clip written", {"asked_ms", std::int64_t(std::lround(seconds * 1000))},
                  {"clip_ms", ms(wrote->length)}, {"cut_segment_ms", ms(wrote->cut_segment)});
        (void)done.try_send(ExportDone{});
      } else {
        (void)done.try_send(std::unexpected(Error(ErrorKind::replay, wrote.error().message())));
      }
    });
    if (!started) {
      (void)done.try_send(std::unexpected(Error(ErrorKind::replay, started.error().message())));
      return;
    }
    exports_.push_back(std::move(*started));
  }

  void close() override {
    {
      std::lock_guard guard(exports_lock_);
      exports_.clear();  // each export holds the ring until its file is written
    }
    ring_.reset();
  }

 private:
  struct Shared {
    std::mutex lock;
    std::set<std::uint32_t> window_ids;
    bool exclude_overlays = true;
  };
  ClipGeometry geometry_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<capture_core::clip_ring::ClipRing> ring_;
  std::mutex exports_lock_;
  std::vector<base::WatchedThread> exports_;
};

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> clip_pixel_size(double width, double height, double scale) {
  double pw = std::round(scale * width), ph = std::round(scale * height);
  if (!std::isfinite(pw) || !std::isfinite(ph) || pw < 2 || ph < 2) return std::nullopt;
  const double larger = std::max(pw, ph);
  const double factor = larger > kLongestSide ? kLongestSide / larger : 1.0;
  const auto side = [&](double v) {
    auto n = static_cast<std::uint32_t>(std::max(2.0, std::round(v * factor)));
    n &= ~1u;
    return std::max<std::uint32_t>(n, 2);
  };
  return std::pair{side(pw), side(ph)};
}

std::expected<std::unique_ptr<ClipStream>, Error> open_x11_clip_stream(const std::vector<std::uint32_t>& window_ids,
                                                                       bool exclude_overlays,
                                                                       base::Sender<DelegateEvent> events) {
  namespace screens = marvex_capture::screens;
  const auto displays = screens::displays();
  if (displays.empty()) return std::unexpected(Error(ErrorKind::replay, "no shareable display is online"));
  std::vector<marvex_capture::capture::platform::Rect> frames;
  for (const auto& d : displays) frames.push_back(d.frame);
  const auto& display = displays[std::min(marvex_capture::capture::pick_display(frames, screens::pointer(), std::nullopt),
                                          displays.size() - 1)];
  // X draws at one pixel a point.
  const double scale = 1.0;
  const auto size = clip_pixel_size(display.frame.width, display.frame.height, scale);
  if (!size) {
    return std::unexpected(Error(ErrorKind::replay, "invalid display dimensions (" + std::to_string(display.frame.width) +
                                                        "x" + std::to_string(display.frame.height) + " @ 1x)"));
  }
  ClipGeometry geometry{display.display_id, display.frame.x, display.frame.y, display.frame.width,
                        display.frame.height, scale, size->first, size->second};
  auto stream = std::make_unique<X11ClipStream>(geometry, window_ids, exclude_overlays);
  capture_core::clip_ring::RingConfig config;
  config.x = display.frame.x;
  config.y = display.frame.y;
  config.width = display.frame.width;
  config.height = display.frame.height;
  config.monitor = display.display_id;
  config.pixel_width = size->first;
  config.pixel_height = size->second;
  config.frame_rate = kFrameRate;
  // On Wayland the X screen (XWayland's) shows native windows black: the ring reads the
  // desktop's screen cast of the display instead.
  capture_core::platform::x11_backing::OpenFrameSource open;
  if (::platform::desktop_session::current().kind == ::platform::desktop_session::Kind::wayland) {
    const auto& f = display.frame;
    open = capture_core::platform::screencast_backing::open_screencast({false, {f.x, f.y, f.width, f.height}, std::nullopt});
  }
  if (auto started = stream->start(std::move(config), std::move(events), std::move(open)); !started)
    return std::unexpected(started.error());
  return stream;
}

}  // namespace tavrin::capture_host::replay
