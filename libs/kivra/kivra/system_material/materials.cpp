#include "kivra/system_material/materials.hpp"

#include <algorithm>

namespace kivra::system_material {

Materials::Materials(std::unique_ptr<Views> views, Mode mode) : views_(std::move(views)), mode_(mode) {}

bool Materials::update(bool allowed, bool has_regions) {
  if (active_) {
    if (!has_regions) active_ = false;
    return false;
  }
  if (!allowed || !has_regions || mode_ == Mode::off || !views_) return false;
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
  const bool glass = mode_ != Mode::legacy && views_->has_glass();
  const auto kind_of = [&](const MaterialDraw& r) { return glass && !r.classic ? Kind::Glass : Kind::Classic; };

  // Each region keeps the view it had last frame (same id and kind), else takes any free one of
  // its kind, else gets a new one.
  std::vector<ExistingView> existing;
  existing.reserve(slots_.size());
  for (const Slot& s : slots_) existing.push_back(ExistingView{static_cast<std::uint8_t>(s.kind), s.shown, s.id});
  std::vector<WantedRegion> wanted;
  wanted.reserve(regions.size());
  for (const MaterialDraw& r : regions) wanted.push_back(WantedRegion{static_cast<std::uint8_t>(kind_of(r)), r.id});
  std::vector<std::optional<std::size_t>> matched = match_views(existing, wanted);
  for (const auto& m : matched) {
    if (m) slots_[*m].in_use = true;
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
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
    // The view's corner never reaches past half its shorter side.
    const double radius = clamp_radius({r.radius, r.radius, r.radius, r.radius}, r.width, r.height) / points;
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
