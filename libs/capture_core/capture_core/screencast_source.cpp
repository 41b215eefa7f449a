#include "capture_core/screencast_source.hpp"

#include <base/file.hpp>
#include <platform/pipewire_screen.hpp>
#include <platform/png_image.hpp>
#include <platform/screenshot_portal.hpp>
#include <platform/screencast.hpp>
#include <platform/secret_store.hpp>

#include <algorithm>
#include <cmath>

#include <mutex>

#include "base/log.hpp"
#include "base/sat_cast.hpp"

namespace capture_core::platform::screencast_backing {
namespace {

constexpr const char* kTarget = "capture_core::screencast";
// The compositor sends its first picture once the stream is negotiated; on a busy machine that
// can take a while, and a capture without any picture is no capture.
constexpr auto kFirstPicture = std::chrono::seconds(30);

namespace cast = ::platform::screencast;
namespace pw = ::platform::pipewire;
using ::platform::x11::Grabber;

// The kept token, or none when the store does not answer or holds none: the desktop then asks.
std::string kept_token() {
  auto token = ::platform::secret_store::lookup(kRestoreTokenSecret);
  if (!token) {
    BASE_DEBUG(kTarget, "no restore token from the secret store", {"error", token.error()});
    return {};
  }
  return token->value_or(std::string());
}

// A token is used once: the grant's new one replaces it. Never written anywhere else.
void keep_token(const std::string& token) {
  if (token.empty()) return;
  if (auto kept = ::platform::secret_store::store(kRestoreTokenSecret, "Tavrin screen recording grant", token); !kept)
    BASE_INFO(kTarget, "the screen recording grant could not be kept; the desktop asks again next time",
              {"error", kept.error()});
}

// The pictures of one portal session, handed out as lent frames: the picture stays whole for as
// long as a frame of it is kept, and the buffer of one no frame holds any longer is filled next.
class CastSource {
 public:
  CastSource(std::unique_ptr<cast::Session> session, std::unique_ptr<pw::ScreenStream> stream, Shown shown)
      : session_(std::move(session)), stream_(std::move(stream)), shown_(shown) {}

  // The picture the last frame showed, and where the shown part lies, for a screenshot taken
  // while the cast runs.
  struct Newest {
    std::shared_ptr<const pw::Picture> picture;
    Shown shown;
  };
  Newest newest() const {
    std::lock_guard lock(newest_mutex_);
    return {current_, shown_};
  }
  std::optional<std::pair<double, double>> pointer() const {
    const auto at = stream_->pointer();
    const auto picture = newest().picture;
    if (!at || !picture || picture->width == 0 || picture->height == 0 || shown_.window) return std::nullopt;
    return std::pair{shown_.display.x + at->x * shown_.display.width / picture->width,
                     shown_.display.y + at->y * shown_.display.height / picture->height};
  }

  base::Result<Grabber::Frame> next() {
    pw::Picture into;
    if (spare_ && spare_.use_count() == 1) into = std::move(*spare_);
    into.damage.clear();
    const auto wait = current_ ? std::chrono::milliseconds(0) : std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPicture);
    auto took = stream_->take(into, wait);
    if (!took) {
      // The stream's end ends the source; the movie keeps every picture written before it.
      BASE_WARN(kTarget, "the desktop ended the screen cast; the capture keeps what it recorded",
                {"reason", took.error().message()});
      return std::unexpected(took.error());
    }
    bool changed = false;
    if (*took) {
      changed = !current_ || into.damage.empty() || touches_shown(into);
      auto made = std::make_shared<pw::Picture>(std::move(into));
      std::lock_guard lock(newest_mutex_);
      spare_ = std::exchange(current_, std::move(made));
    }
    if (!current_) return std::unexpected(base::Report("the screen stream sent no picture"));
    return lent(changed);
  }

 private:
  // The part of the picture that is shown, in its own pixels.
  struct Cut {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
  };
  Cut cut(const pw::Picture& picture) const {
    if (shown_.window || !shown_.crop || shown_.display.width <= 0 || shown_.display.height <= 0)
      return {0, 0, picture.width, picture.height};
    const double sx = picture.width / shown_.display.width, sy = picture.height / shown_.display.height;
    const auto clamp = [](double v, std::uint32_t most) {
      return std::uint32_t(std::clamp<double>(std::floor(v), 0, double(most)));
    };
    Cut c;
    c.x = clamp(shown_.crop->x * sx, picture.width);
    c.y = clamp(shown_.crop->y * sy, picture.height);
    c.width = std::max<std::uint32_t>(clamp(shown_.crop->width * sx, picture.width - c.x), 1);
    c.height = std::max<std::uint32_t>(clamp(shown_.crop->height * sy, picture.height - c.y), 1);
    c.width = std::min(c.width, picture.width - std::min(c.x, picture.width - 1));
    c.height = std::min(c.height, picture.height - std::min(c.y, picture.height - 1));
    return c;
  }

  // Whether the compositor's damage reaches the part that is shown.
  bool touches_shown(const pw::Picture& picture) const {
    const Cut c = cut(picture);
    return std::ranges::any_of(picture.damage, [&](const pw::Area& a) {
      return a.x < std::int64_t(c.x + c.width) && std::int64_t(a.x) + a.width > c.x &&
             a.y < std::int64_t(c.y + c.height) && std::int64_t(a.y) + a.height > c.y;
    });
  }

  Grabber::Frame lent(bool changed) const {
    const pw::Picture& picture = *current_;
    const Cut c = cut(picture);
    Grabber::Frame frame;
    frame.changed = changed;
    const std::size_t stride = std::size_t(picture.width) * 4;
    frame.lent = {picture.pixels.data() + stride * c.y + std::size_t(c.x) * 4, stride, c.width, c.height};
    frame.lease = current_;
    if (shown_.window) {
      frame.rect = {0, 0, double(c.width), double(c.height)};
    } else {
      const Rect on = shown_.crop ? Rect{shown_.display.x + shown_.crop->x, shown_.display.y + shown_.crop->y,
                                         shown_.crop->width, shown_.crop->height}
                                  : shown_.display;
      frame.rect = {on.x, on.y, on.width, on.height};
    }
    return frame;
  }

  std::unique_ptr<cast::Session> session_;  // kept open: closing it ends the stream
  std::unique_ptr<pw::ScreenStream> stream_;
  Shown shown_;
  mutable std::mutex newest_mutex_;  // current_, which screenshots read from other threads
  std::shared_ptr<pw::Picture> current_;
  std::shared_ptr<pw::Picture> spare_;
};

// The cast that runs now, for screenshots and the pointer: a process has one screen at a time to
// share, and the last cast started is the one the user granted last.
struct Running {
  std::mutex mutex;
  std::weak_ptr<CastSource> cast;
};
Running& running() {
  static Running r;
  return r;
}
std::shared_ptr<CastSource> running_cast() {
  std::lock_guard lock(running().mutex);
  return running().cast.lock();
}

}  // namespace

x11_backing::OpenFrameSource open_screencast(Shown shown) {
  return [shown]() -> Result<x11_backing::FrameSource> {
    cast::Ask ask;
    ask.source = shown.window ? cast::SourceType::window : cast::SourceType::monitor;
    ask.restore_token = kept_token();
    auto session = cast::Session::start(ask);
    if (!session) {
      BASE_INFO(kTarget, "the screen cast did not start", {"error", session.error().text});
      const auto kind = session.error().kind == cast::Failure::Kind::refused ? ErrorKind::refused : ErrorKind::display;
      return std::unexpected(Error(kind, session.error().text));
    }
    auto& granted = (*session)->granted();
    keep_token(granted.restore_token);
    auto stream = pw::ScreenStream::open(std::move(granted.remote), granted.node);
    if (!stream) return std::unexpected(Error(ErrorKind::display, stream.error().message()));
    auto source = std::make_shared<CastSource>(std::move(*session), std::move(*stream), shown);
    {
      std::lock_guard lock(running().mutex);
      running().cast = source;
    }
    return [source](bool, const std::set<std::uint32_t>&, ::platform::x11::Grab) { return source->next(); };
  };
}

namespace {

// Pixels of a picture, 4 bytes each, `bgr` when blue comes first.
struct Pixels {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0, height = 0;
  bool bgr = false;
};

// `area` of the picture (its own pixels, all of it when none) sampled by the nearest pixel to
// `width` x `height` (the area's size when 0), as opaque RGBA.
Image sampled(const Pixels& from, std::optional<Rect> area, std::uint32_t width, std::uint32_t height) {
  double x = 0, y = 0, w = from.width, h = from.height;
  if (area) {
    x = std::clamp(area->x, 0.0, double(from.width - 1));
    y = std::clamp(area->y, 0.0, double(from.height - 1));
    w = std::clamp(area->width, 1.0, from.width - x);
    h = std::clamp(area->height, 1.0, from.height - y);
  }
  const std::uint32_t out_w = width ? width : std::max<std::uint32_t>(base::sat_cast<std::uint32_t>(w), 1);
  const std::uint32_t out_h = height ? height : std::max<std::uint32_t>(base::sat_cast<std::uint32_t>(h), 1);
  Image image{std::vector<std::uint8_t>(std::size_t(out_w) * out_h * 4), out_w, out_h};
  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    const auto py = std::min<std::uint32_t>(base::sat_cast<std::uint32_t>(y + oy * h / out_h), from.height - 1);
    for (std::uint32_t ox = 0; ox < out_w; ++ox) {
      const auto px = std::min<std::uint32_t>(base::sat_cast<std::uint32_t>(x + ox * w / out_w), from.width - 1);
      const std::uint8_t* in = from.data + (std::size_t(py) * from.width + px) * 4;
      std::uint8_t* to = image.pixels.data() + (std::size_t(oy) * out_w + ox) * 4;
      to[0] = in[from.bgr ? 2 : 0], to[1] = in[1], to[2] = in[from.bgr ? 0 : 2], to[3] = 255;
    }
  }
  return image;
}

}  // namespace

std::optional<Image> cast_picture(std::optional<Rect> area, std::uint32_t width, std::uint32_t height) {
  const auto cast = running_cast();
  if (!cast) return std::nullopt;
  const auto [picture, shown] = cast->newest();
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  // The area in the picture's own pixels: the whole picture of a window cast.
  std::optional<Rect> in_picture;
  if (area && !shown.window && shown.display.width > 0 && shown.display.height > 0) {
    const double sx = picture->width / shown.display.width, sy = picture->height / shown.display.height;
    in_picture = Rect{(area->x - shown.display.x) * sx, (area->y - shown.display.y) * sy, area->width * sx, area->height * sy};
  }
  return sampled({picture->pixels.data(), picture->width, picture->height, true}, in_picture, width, height);
}

Result<Image> portal_screenshot(std::optional<Rect> area, std::uint32_t width, std::uint32_t height) {
  auto file = ::platform::screenshot_portal::take();
  if (!file) {
    const auto kind = file.error().kind == ::platform::screenshot_portal::Failure::Kind::refused ? ErrorKind::refused
                                                                                                : ErrorKind::display;
    return std::unexpected(Error(kind, file.error().text));
  }
  auto bytes = base::file::read_file(*file, std::size_t(512) << 20);
  if (!bytes) return std::unexpected(Error(ErrorKind::display, file->string() + ": " + bytes.error().message()));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto png = ::platform::png::decode({data, bytes->size()}, ::platform::png::Layout::rgba);
  if (!png || png->width == 0 || png->height == 0)
    return std::unexpected(Error(ErrorKind::display, file->string() + ": " + (png ? "an empty picture" : png.error().text())));
  // The portal's picture is the whole desktop, from its global origin.
  return sampled({png->pixels.data(), png->width, png->height, false}, area, width, height);
}

bool cast_runs() { return running_cast() != nullptr; }

std::optional<std::pair<double, double>> cast_pointer() {
  const auto cast = running_cast();
  return cast ? cast->pointer() : std::nullopt;
}

}  // namespace capture_core::platform::screencast_backing
