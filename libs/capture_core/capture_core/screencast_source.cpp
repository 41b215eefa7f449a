#include "capture_core/screencast_source.hpp"

#include <platform/pipewire_screen.hpp>
#include <platform/screencast.hpp>
#include <platform/secret_store.hpp>

#include <algorithm>
#include <cmath>

#include "base/log.hpp"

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

  base::Result<Grabber::Frame> next() {
    pw::Picture into;
    if (spare_ && spare_.use_count() == 1) into = std::move(*spare_);
    into.damage.clear();
    const auto wait = current_ ? std::chrono::milliseconds(0) : std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPicture);
    auto took = stream_->take(into, wait);
    if (!took) return std::unexpected(took.error());
    bool changed = false;
    if (*took) {
      changed = !current_ || into.damage.empty() || touches_shown(into);
      spare_ = std::exchange(current_, std::make_shared<pw::Picture>(std::move(into)));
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
  std::shared_ptr<pw::Picture> current_;
  std::shared_ptr<pw::Picture> spare_;
};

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
    return [source](bool, const std::set<std::uint32_t>&, ::platform::x11::Grab) { return source->next(); };
  };
}

}  // namespace capture_core::platform::screencast_backing
