#include "kivra/system_material/materials.hpp"

#include <algorithm>
#include <cstdlib>

namespace kivra::system_material {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

Mode mode_from(std::optional<std::string_view> value) {
  if (!value) return Mode::Synced;
  const std::string_view v = trimmed(*value);
  if (v == "legacy") return Mode::Legacy;
  if (v == "unsynced") return Mode::Unsynced;
  if (v == "0" || v == "off") return Mode::Off;
  return Mode::Synced;
}

Mode mode_from_environment() {
  const char* value = std::getenv("KIVRA_SYSTEM_MATERIAL");
  return mode_from(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

Materials::Materials(std::unique_ptr<Views> views, Mode mode) : views_(std::move(views)), mode_(mode) {}

bool Materials::update(bool allowed, bool has_regions) {
  if (active_) {
    if (!has_regions) active_ = false;
    return false;
  }
  if (!allowed || !has_regions || mode_ == Mode::Off || !views_) return false;
  active_ = true;
  return true;
}

bool Materials::presents_plainly() const {
  return !active_ && std::ranges::none_of(slots_, [](const Slot& s) { return s.shown; });
}

void Materials::sync(std::span<const MaterialDraw> regions, float scale) {
  if (regions.size() > kMostRegions) regions = regions.first(kMostRegions);
  if (!views_) return;
  if (regions.empty() && presents_plainly()) return;
  for (Slot& s : slots_) s.in_use = false;
  const bool glass = mode_ != Mode::Legacy && views_->has_glass();
  const auto kind_of = [&](const MaterialDraw& r) { return glass && !r.classic ? Kind::Glass : Kind::Classic; };

  // Each region keeps the view it had last frame (same id and kind), else takes any free one of
  // its kind, else gets a new one.
  std::vector<std::optional<std::size_t>> matched(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    for (std::size_t j = 0; j < slots_.size(); ++j) {
      Slot& s = slots_[j];
      if (!s.in_use && s.shown && s.kind == kind_of(regions[i]) && s.id == regions[i].id) {
        s.in_use = true;
        matched[i] = j;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (matched[i]) continue;
    for (std::size_t j = 0; j < slots_.size(); ++j) {
      Slot& s = slots_[j];
      if (!s.in_use && s.kind == kind_of(regions[i])) {
        s.in_use = true;
        matched[i] = j;
        break;
      }
    }
    if (matched[i]) continue;
    const auto view = views_->create(kind_of(regions[i]));
    if (!view) continue;  // the platform lacks the class: the region shows what paint drew
    slots_.push_back(Slot{true, 0, false, 0.0, std::nullopt, 0.0, std::nullopt, *view, kind_of(regions[i])});
    matched[i] = slots_.size() - 1;
  }

  const double points = std::max(static_cast<double>(scale), 0.001);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!matched[i]) continue;
    const MaterialDraw& r = regions[i];
    Slot& s = slots_[*matched[i]];
    s.id = r.id;
    const double alpha = std::clamp(static_cast<double>(r.opacity), 0.0, 1.0);
    if (!s.shown || s.alpha != alpha) views_->set_alpha(s.view, alpha);
    const Frame frame{r.x / points, r.y / points, r.width / points, r.height / points};
    const double radius = r.radius / points;
    if (!s.frame || *s.frame != frame || s.continuous != r.continuous || s.radius != radius) {
      views_->set_shape(s.view, frame, radius, r.continuous);
    }
    s.frame = frame;
    s.radius = radius;
    s.continuous = r.continuous;
    s.alpha = alpha;
    s.shown = true;
  }
  // Views no region took are hidden, not destroyed, so the next frame can show them without a flash.
  for (Slot& s : slots_) {
    if (s.shown && !s.in_use) {
      views_->set_alpha(s.view, 0.0);
      s.shown = false;
    }
  }
  // At most one hidden spare of each kind stays.
  for (std::size_t j = slots_.size(); j-- > 1;) {
    const Slot& s = slots_[j];
    if (s.shown) continue;
    const bool earlier_spare = std::any_of(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(j),
                                           [&](const Slot& e) { return !e.shown && e.kind == s.kind; });
    if (!earlier_spare) continue;
    views_->destroy(s.view);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(j));
  }
}

std::unique_ptr<Views> platform_views() { return nullptr; }

}  // namespace kivra::system_material
