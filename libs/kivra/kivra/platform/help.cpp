#include "kivra/platform/help.hpp"

#include <cmath>

namespace kivra::platform::help {

NativeHelp::~NativeHelp() {
  if (!sink_) return;
  for (const Installed& tip : installed_) sink_->remove(tip.tag);
}

void NativeHelp::sync(const std::shared_ptr<Sink>& sink, float scale, std::span<const Region> wanted) {
  const float s = scale > 0.0F ? scale : 1.0F;
  std::vector<Region> regions;
  regions.reserve(wanted.size());
  for (const Region& region : wanted) {
    Region snapped = region;
    for (float& v : snapped.rect) v = std::round(v * s) / s;
    if (snapped.rect[2] > snapped.rect[0] && snapped.rect[3] > snapped.rect[1]) regions.push_back(std::move(snapped));
  }
  // Each installed tool tip keeps the first equal region not yet taken.
  std::vector<bool> taken(regions.size(), false);
  std::vector<bool> kept(installed_.size(), false);
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < installed_.size(); ++i) {
    for (std::size_t j = 0; j < regions.size(); ++j) {
      if (!taken[j] && regions[j] == installed_[i].region) {
        taken[j] = true;
        kept[i] = true;
        ++kept_count;
        break;
      }
    }
  }
  if (kept_count == installed_.size() && kept_count == regions.size()) return;
  if (!sink) return;
  std::vector<Installed> next;
  next.reserve(regions.size());
  for (std::size_t i = 0; i < installed_.size(); ++i) {
    if (kept[i]) {
      next.push_back(std::move(installed_[i]));
    } else if (sink_) {
      sink_->remove(installed_[i].tag);
    }
  }
  for (std::size_t j = 0; j < regions.size(); ++j) {
    if (taken[j]) continue;
    const std::int64_t tag = sink->add(regions[j]);
    next.push_back({std::move(regions[j]), tag});
  }
  installed_ = std::move(next);
  sink_ = sink;
}

}  // namespace kivra::platform::help
