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

// The pictures of one portal session, shared by every reader of the screen in this process (the
// replay's ring and a capture, say): one consent, one stream and one restore token however many
// read it. Each reader takes the newest picture at its own rate; a picture stays whole for as long
// as a frame of it is kept, and the buffer of one no frame holds any longer is filled next.
class SharedCast {
 public:
  SharedCast(std::unique_ptr<cast::Session> session, std::unique_ptr<pw::ScreenStream> stream)
      : session_(std::move(session)), stream_(std::move(stream)) {}

  // What one reader has not yet seen: the compositor's damage since the picture it took last.
  struct Unseen {
    std::uint64_t sequence = 0;
    bool whole = true;  // a picture came without damage, so any of it may have changed
    std::vector<pw::Area> damage;
  };

  void join(Unseen* reader) {
    std::lock_guard lock(newest_mutex_);
    readers_.push_back(reader);
  }
  void leave(Unseen* reader) {
    std::lock_guard lock(newest_mutex_);
    std::erase(readers_, reader);
  }

  // Takes a newer picture from the stream if one came (waiting for the first), and hands every
  // reader its damage. Fails once the stream ended, for every reader alike.
  base::Result<void> pull() {
    std::lock_guard take(take_mutex_);
    if (ended_) return std::unexpected(base::Report(*ended_));
    pw::Picture into;
    {
      std::lock_guard lock(newest_mutex_);
      if (spare_ && spare_.use_count() == 1) into = std::move(*spare_);
    }
    into.damage.clear();
    const bool first = newest().picture == nullptr;
    const auto wait = first ? std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPicture) : std::chrono::milliseconds(0);
    auto took = stream_->take(into, wait);
    if (!took) {
      ended_ = took.error().message();
      return std::unexpected(took.error());
    }
    if (!*took) return {};
    auto made = std::make_shared<pw::Picture>(std::move(into));
    std::lock_guard lock(newest_mutex_);
    for (Unseen* reader : readers_) {
      if (made->damage.empty()) reader->whole = true;
      else reader->damage.insert(reader->damage.end(), made->damage.begin(), made->damage.end());
    }
    ++sequence_;
    spare_ = std::exchange(current_, std::move(made));
    return {};
  }

  // The newest picture, with the damage `reader` had not seen, which it has seen from now on.
  struct Newest {
    std::shared_ptr<const pw::Picture> picture;
    std::uint64_t sequence = 0;
  };
  Newest newest() const {
    std::lock_guard lock(newest_mutex_);
    return {current_, sequence_};
  }
  Newest take_unseen(Unseen& reader, Unseen& seen) {
    std::lock_guard lock(newest_mutex_);
    seen = std::exchange(reader, Unseen{sequence_, false, {}});
    return {current_, sequence_};
  }
  std::optional<pw::Pointer> pointer() const { return stream_->pointer(); }
  std::optional<pw::Cursor> cursor() const { return stream_->cursor(); }
  // Whether the desktop gives the pointer as metadata; else it is drawn into the pictures.
  bool pointer_metadata() const { return session_->granted().cursor_metadata; }
  // Whether the stream ended: a reader that starts later opens a cast of its own.
  bool ended() {
    std::lock_guard take(take_mutex_);
    return ended_.has_value();
  }

 private:
  std::unique_ptr<cast::Session> session_;  // kept open: closing it ends the stream
  std::unique_ptr<pw::ScreenStream> stream_;
  std::mutex take_mutex_;  // one reader takes from the stream at a time
  std::optional<std::string> ended_;
  mutable std::mutex newest_mutex_;  // what follows, which readers and screenshots read
  std::vector<Unseen*> readers_;
  std::uint64_t sequence_ = 0;
  std::shared_ptr<pw::Picture> current_;
  std::shared_ptr<pw::Picture> spare_;
};

// One reader of a shared cast, as a grabbed stream reads it: the frames of the part it shows,
// lent from the cast's pictures.
class CastSource {
 public:
  CastSource(std::shared_ptr<SharedCast> cast, Shown shown) : cast_(std::move(cast)), shown_(shown) { cast_->join(&unseen_); }
  ~CastSource() { cast_->leave(&unseen_); }
  CastSource(const CastSource&) = delete;
  CastSource& operator=(const CastSource&) = delete;

  // The picture the cast showed last, and where the shown part lies, for a screenshot taken
  // while the cast runs.
  struct Newest {
    std::shared_ptr<const pw::Picture> picture;
    Shown shown;
  };
  Newest newest() const { return {cast_->newest().picture, shown_}; }
  bool pointer_metadata() const { return cast_->pointer_metadata(); }
  std::optional<std::pair<double, double>> pointer() const {
    const auto at = cast_->pointer();
    const auto picture = newest().picture;
    if (!at || !picture || picture->width == 0 || picture->height == 0 || shown_.window) return std::nullopt;
    return std::pair{shown_.display.x + at->x * shown_.display.width / picture->width,
                     shown_.display.y + at->y * shown_.display.height / picture->height};
  }

  // The next frame; with `draw_pointer` the pointer's bitmap is drawn in, as the X screen's
  // grabs draw it, into a picture of the reader's own so that the other readers' stay bare.
  base::Result<Grabber::Frame> next(bool draw_pointer) {
    if (auto pulled = cast_->pull(); !pulled) {
      // The stream's end ends the source; the movie keeps every picture written before it.
      BASE_WARN(kTarget, "the desktop ended the screen cast; the capture keeps what it recorded",
                {"reason", pulled.error().message()});
      return std::unexpected(pulled.error());
    }
    SharedCast::Unseen seen;
    const auto newest = cast_->take_unseen(unseen_, seen);
    if (!newest.picture) return std::unexpected(base::Report("the screen stream sent no picture"));
    const bool fresh = newest.sequence != seen.sequence;
    bool changed = !current_ || (fresh && (seen.whole || touches_shown(*newest.picture, seen.damage)));
    std::optional<pw::Cursor> cursor = draw_pointer ? cast_->cursor() : std::nullopt;
    if (cursor && !shows_pointer(*newest.picture, *cursor)) cursor.reset();
    changed = changed || cursor != drawn_;
    if (!cursor) {
      current_ = newest.picture;
    } else if (changed || fresh) {
      current_ = with_pointer(*newest.picture, *cursor);
    }
    drawn_ = cursor;
    return lent(changed);
  }

 private:
  // Whether the pointer's bitmap reaches the part of the picture that is shown.
  bool shows_pointer(const pw::Picture& picture, const pw::Cursor& cursor) const {
    if (!cursor.bitmap) return false;
    const Cut c = cut(picture);
    const std::int64_t x = std::int64_t(cursor.at.x) - cursor.bitmap->hotspot_x;
    const std::int64_t y = std::int64_t(cursor.at.y) - cursor.bitmap->hotspot_y;
    return x < std::int64_t(c.x) + c.width && x + cursor.bitmap->width > c.x && y < std::int64_t(c.y) + c.height &&
           y + cursor.bitmap->height > c.y;
  }

  // A copy of `picture` with the pointer drawn over it, in the reader's spare buffer when no
  // frame holds that any longer.
  std::shared_ptr<const pw::Picture> with_pointer(const pw::Picture& picture, const pw::Cursor& cursor) {
    std::shared_ptr<pw::Picture> copy;
    if (own_spare_ && own_spare_.use_count() == 1) copy = std::move(own_spare_);
    else copy = std::make_shared<pw::Picture>();
    copy->pixels.assign(picture.pixels.begin(), picture.pixels.end());
    copy->width = picture.width;
    copy->height = picture.height;
    const pw::CursorBitmap& bitmap = *cursor.bitmap;
    const std::int64_t left = std::int64_t(cursor.at.x) - bitmap.hotspot_x, top = std::int64_t(cursor.at.y) - bitmap.hotspot_y;
    for (std::uint32_t by = 0; by < bitmap.height; ++by) {
      const std::int64_t py = top + by;
      if (py < 0 || py >= std::int64_t(copy->height)) continue;
      for (std::uint32_t bx = 0; bx < bitmap.width; ++bx) {
        const std::int64_t px = left + bx;
        if (px < 0 || px >= std::int64_t(copy->width)) continue;
        const std::uint8_t* in = bitmap.pixels.data() + (std::size_t(by) * bitmap.width + bx) * 4;
        std::uint8_t* out = copy->pixels.data() + (std::size_t(py) * copy->width + std::size_t(px)) * 4;
        // Premultiplied over: the bitmap's colour plus what its transparency lets through.
        for (int k = 0; k < 3; ++k) out[k] = std::uint8_t(std::min(255, in[k] + out[k] * (255 - in[3]) / 255));
      }
    }
    own_spare_ = std::exchange(drawn_picture_, copy);
    return copy;
  }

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
  bool touches_shown(const pw::Picture& picture, const std::vector<pw::Area>& damage) const {
    const Cut c = cut(picture);
    return std::ranges::any_of(damage, [&](const pw::Area& a) {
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

  std::shared_ptr<SharedCast> cast_;
  Shown shown_;
  SharedCast::Unseen unseen_;  // guarded by the cast, which adds to it as pictures come
  std::shared_ptr<const pw::Picture> current_;  // the picture of the frame lent last
  std::optional<pw::Cursor> drawn_;               // the pointer drawn into it, if any
  std::shared_ptr<pw::Picture> drawn_picture_;    // the reader's own picture with the pointer
  std::shared_ptr<pw::Picture> own_spare_;        // the one before, filled next when no frame holds it
};

// The casts that run now. A monitor's cast is shared: whichever reader starts first opens it, the
// others read the same stream, and it closes with its last reader. A window's cast is the user's
// pick of one window, so each is its own. The readers are kept for screenshots and the pointer:
// the reader that started last shows what the user granted last.
struct Running {
  std::mutex open_mutex;  // held while a cast opens, so that a second reader waits to share it
  std::mutex mutex;
  std::weak_ptr<SharedCast> monitor;
  std::vector<std::weak_ptr<CastSource>> readers;
};
Running& running() {
  static Running r;
  return r;
}
std::shared_ptr<CastSource> running_cast() {
  std::lock_guard lock(running().mutex);
  auto& readers = running().readers;
  std::erase_if(readers, [](const auto& reader) { return reader.expired(); });
  return readers.empty() ? nullptr : readers.back().lock();
}

// Opens a portal session and its stream; the grant's token replaces the kept one.
Result<std::shared_ptr<SharedCast>> open_cast(cast::SourceType source) {
  cast::Ask ask;
  ask.source = source;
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
  return std::make_shared<SharedCast>(std::move(*session), std::move(*stream));
}

}  // namespace

x11_backing::OpenFrameSource open_screencast(Shown shown) {
  return [shown]() -> Result<x11_backing::FrameSource> {
    auto& r = running();
    std::unique_lock opening(r.open_mutex);
    std::shared_ptr<SharedCast> cast;
    if (!shown.window) {
      std::lock_guard lock(r.mutex);
      cast = r.monitor.lock();
    }
    if (cast && cast->ended()) cast.reset();
    if (!cast) {
      auto opened = open_cast(shown.window ? cast::SourceType::window : cast::SourceType::monitor);
      if (!opened) return std::unexpected(opened.error());
      cast = std::move(*opened);
    } else {
      BASE_INFO(kTarget, "the screen cast that runs is shared");
    }
    auto source = std::make_shared<CastSource>(cast, shown);
    {
      std::lock_guard lock(r.mutex);
      if (!shown.window) r.monitor = cast;
      r.readers.push_back(source);
    }
    return [source](bool draw_pointer, const std::set<std::uint32_t>&, ::platform::x11::Grab) { return source->next(draw_pointer); };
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

bool cast_places_pointer() {
  const auto cast = running_cast();
  return cast && cast->pointer_metadata();
}

std::optional<std::pair<double, double>> cast_pointer() {
  const auto cast = running_cast();
  return cast ? cast->pointer() : std::nullopt;
}

}  // namespace capture_core::platform::screencast_backing
