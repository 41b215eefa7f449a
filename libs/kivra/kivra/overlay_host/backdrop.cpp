#include "kivra/overlay_host/backdrop.hpp"

#include <cstring>
#include <utility>

#include "platform/x11_screen.hpp"

namespace kivra::overlay {

namespace {

// FNV-1a over the pixels eight bytes at a time, and the size: a changed picture is told from a
// repeated one without keeping a second copy.
std::uint64_t digest_of(const BackdropPicture& p) {
  std::uint64_t h = 1469598103934665603ULL;
  const auto mix = [&](std::uint64_t word) {
    h ^= word;
    h *= 1099511628211ULL;
  };
  const std::size_t whole = p.bgra.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p.bgra.data() + i, 8);
    mix(word);
  }
  for (std::size_t i = whole; i < p.bgra.size(); ++i) mix(p.bgra[i]);
  mix((std::uint64_t{p.width} << 32) | p.height);
  return h;
}

class X11Source final : public BackdropSource {
 public:
  std::optional<BackdropPicture> grab(const BackdropArea& area, std::uint32_t window) override {
    if (area.width == 0 || area.height == 0 || window == 0) return std::nullopt;
    const platform::x11::ScreenRect rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    auto grabbed = platform::x11::grab_screen(rect, {window});
    if (!grabbed || grabbed->width != area.width || grabbed->height != area.height) return std::nullopt;
    return BackdropPicture{std::move(grabbed->pixels), grabbed->width, grabbed->height};
  }
};

class ScriptedSource final : public BackdropSource {
 public:
  explicit ScriptedSource(std::optional<BackdropPicture> picture) : picture_(std::move(picture)) {}
  std::optional<BackdropPicture> grab(const BackdropArea& /*area*/, std::uint32_t /*window*/) override {
    return picture_;
  }

 private:
  std::optional<BackdropPicture> picture_;
};

}  // namespace

std::shared_ptr<BackdropSource> x11_backdrop_source() { return std::make_shared<X11Source>(); }
std::shared_ptr<BackdropSource> scripted_backdrop_source(std::optional<BackdropPicture> picture) {
  return std::make_shared<ScriptedSource>(std::move(picture));
}

Backdrop::Backdrop(std::shared_ptr<BackdropSource> source, Duration every) : source_(std::move(source)), every_(every) {}

Backdrop::Refresh Backdrop::refresh(Instant now, const BackdropArea& area, std::uint32_t window, bool force) {
  Refresh out;
  const bool moved = !area_ || !(*area_ == area);
  const bool paced = last_ && now - *last_ >= every_;
  if (!source_ || !(force || moved || paced || !last_)) return out;
  out.grabbed = true;
  ++grabs_;
  area_ = area;
  last_ = now;
  const bool had = picture_.has_value();
  auto grabbed = source_->grab(area, window);
  if (!grabbed) {
    out.changed = had;
    out.available_changed = had;
    picture_.reset();
    digest_ = 0;
    return out;
  }
  const std::uint64_t digest = digest_of(*grabbed);
  out.changed = !had || digest != digest_;
  out.available_changed = !had;
  digest_ = digest;
  if (out.changed) picture_ = std::move(*grabbed);
  return out;
}

std::optional<Backdrop::Instant> Backdrop::due() const {
  if (!last_) return std::nullopt;
  return *last_ + every_;
}

void Backdrop::hidden() {
  last_.reset();
  area_.reset();
}

}  // namespace kivra::overlay
