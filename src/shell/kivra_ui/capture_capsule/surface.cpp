#include "kivra_ui/capture_capsule/surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/capture_capsule/tuning.hpp"

namespace tavrin::kivra_ui::capture_capsule::surface {

namespace {

namespace cp = capsule_phase;
using R = RegionKind;

constexpr std::uint8_t k(R r) { return static_cast<std::uint8_t>(r); }
constexpr float kInstantSpring = 0.16F;

// The groups the gap rule keeps close together.
int group_of(std::uint8_t kind) {
  if (kind <= 2) return 0;
  if (kind == k(R::close)) return 2;
  if (kind >= 9 && kind <= 12) return 3;
  return 1;  // 3 to 7, and 13 on
}

int rank_of(std::uint8_t kind) {
  static constexpr int ranks[] = {4, 5, 6, 8, 9, 10, 9, 10, 20, 0, 1, 2, 3, 13, 18, 14, 3, 8};
  return kind < std::size(ranks) ? ranks[kind] : 21;
}

std::string tr(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

}  // namespace

std::string_view kind_name(std::uint8_t kind) {
  static constexpr std::string_view names[] = {"chip:Area", "chip:Window", "chip:Screen", "record", "cancel",
                                                "finish",    "keep",        "discard",     "close",  "lead",
                                                "processing", "done",       "why",         "paste",  "ask",
                                                "inspect",   "pen",         "divider"};
  return kind < std::size(names) ? names[kind] : "";
}

float gap(std::span<const Item> items, std::size_t i) {
  const std::uint8_t a = items[i].kind, b = items[i + 1].kind;
  if (a == k(R::done)) return b == k(R::why) ? 2 : 6;
  if (a == k(R::why)) return 6;
  if (a == k(R::ask) && b == k(R::close)) return -6;
  if (b == k(R::close)) return a == k(R::close) || a == k(R::paste) || a == k(R::inspect) ? 2 : 6;
  return group_of(a) == group_of(b) ? 2 : 6;
}

float keys_width(std::span<const std::string> labels, const Measure& measure) {
  if (labels.empty()) return 0;
  float width = 2 * 3 + 3 * float(labels.size() - 1);
  for (const auto& label : labels) width += measure(label, Style::key) + 2 * 8;
  return width;
}

std::string fit_text(std::string_view text, Style style, float max_width, const Measure& measure) {
  if (measure(text, style) <= max_width) return std::string(text);
  // For each whole character, where a prefix ending with it ends without its trailing white space.
  std::vector<std::size_t> ends;
  std::size_t kept = 0;
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (!base::unicode::is_white_space(ch.c)) kept = ch.offset + ch.length;
    ends.push_back(kept);
  }
  for (std::size_t n = ends.size(); n-- > 0;) {
    std::string candidate(text.substr(0, n == 0 ? 0 : ends[n - 1]));
    candidate += "…";
    if (measure(candidate, style) <= max_width) return candidate;
  }
  return "…";
}

Surface::Surface(Measure measure) : measure_(std::move(measure)) {}

Rect Surface::shell_of(std::span<const Item> items) {
  float total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    total += items[i].width;
    if (i + 1 < items.size()) total += gap(items, i);
  }
  const float half = (total + 8) / 2;
  return Rect{kOverlayWidth / 2 - half, 22, 2 * half, 40};
}

std::vector<Item> Surface::done_row(const cp::Done& done, float budget) const {
  const MotionTuning tuning = motion_tuning();
  const float square = done.accent == 2 ? 44.0F : 28.0F;
  std::vector<Item> items;
  const bool bare = done.title.empty() || (tuning.plain_copied && !done.detail && done.title == tr("Copied"));
  std::string fitted;
  if (bare) {
    items.push_back({"", square, k(R::done), false});
  } else {
    fitted = fit_text(done.title, Style::body, budget + 60, measure_);
    items.push_back({fitted, square + measure(fitted, Style::body) + 12, k(R::done), false});
  }
  if (done.detail) {
    items.push_back({*done.detail + '\x1f' + fitted, measure(*done.detail, Style::secondary) + 6, k(R::why), false});
  }
  if (done.success) {
    items.push_back({"", 32, k(R::paste), false});
    items.push_back({"", 32, k(R::inspect), false});
  }
  if (done.action) {
    const float text = measure(*done.action, Style::body);
    const float hint = done.ready ? keys_width(keys(), measure_) : 0;
    items.push_back({*done.action, done.ready ? text + 12 + 8 + hint + 8 : text + 24, k(R::ask), false});
  }
  items.push_back({"", 32, k(R::close), false});
  return items;
}

std::vector<Item> Surface::row(const CapsulePhase& shown) const {
  std::vector<Item> items;
  if (const auto* s = std::get_if<cp::Selecting>(&shown)) {
    static constexpr std::string_view chips[] = {"Area", "Window", "Screen"};
    for (std::uint8_t i = 0; i < 3; ++i) {
      const std::string label = tr(chips[i]);
      items.push_back({"", measure(label, Style::body) + 39, i, s->target == i});
    }
    if (s->target == kTargetScreen) items.push_back({"", measure(tr("Record"), Style::body) + 24, k(R::record), false});
    items.push_back({"", 32, k(R::close), false});
  } else if (const auto* r = std::get_if<cp::Recording>(&shown)) {
    items.push_back({"", measure(timer, Style::tabular) + 40, k(R::lead), false});
    if (r->confirm) {
      items.push_back({"", measure(tr("Keep recording"), Style::body) + 24, k(R::keep), false});
      items.push_back({"", measure(tr("Discard"), Style::body) + 24, k(R::discard), false});
    } else {
      items.push_back({"lead", 1, k(R::divider), false});
      items.push_back({"", 32, k(R::pen), r->pen != 0});
      items.push_back({"tools", 1, k(R::divider), false});
      items.push_back({"", 32, k(R::finish), false});
      items.push_back({"", 32, k(R::cancel), false});
    }
  } else if (std::holds_alternative<cp::Processing>(shown)) {
    items.push_back({"", measure(tr("Processing…"), Style::body) + 40, k(R::processing), false});
  } else if (const auto* d = std::get_if<cp::Done>(&shown)) {
    // The title's budget shrinks until the row fits or the budget is down to 48 points.
    float budget = std::numeric_limits<float>::infinity();
    for (int attempt = 0;; ++attempt) {
      items = done_row(*d, budget);
      if (budget <= 48 || shell_of(items).width <= kRowBudget) break;
      budget = attempt == 0 ? 200 : budget - 8;
    }
  }
  return items;
}

bool Surface::set_phase(CapsulePhase next, double now) {
  if (next == phase) return false;
  if (next.index() != phase.index()) phase_log.push_back("phase:" + std::string(phase_name(next)));
  phase = std::move(next);
  transition(now);
  return true;
}

void Surface::transition(double now) {
  deferred.reset();
  layout_requested = false;
  const MotionTuning tuning = motion_tuning();
  if (std::holds_alternative<cp::Hidden>(phase)) {
    if (!instant) rect.height *= 0.7F;
    shell_spring = {instant ? kInstantSpring : float(tuning.hide.duration), 0};
    placed = false;
    regions.clear();
    highlight.reset();
    return;
  }
  auto items = row(phase);
  const Rect target = shell_of(items);
  if (placed) {
    place_regions(target, std::move(items), now);
    return;
  }
  // The first appearance grows from 28 points high as the controls fade in.
  rect = Rect{target.x, 22, target.width, instant ? 40.0F : 28.0F};
  layout_requested = true;
  regions.clear();
  highlight.reset();
  deferred = Deferred{target, std::move(items), now + 0.0001};
}

void Surface::place_regions(Rect target, std::vector<Item> items, double /*now*/) {
  const MotionTuning tuning = motion_tuning();
  if (placed && std::abs(target.width - rect.width) > 1 && !instant) {
    ++motion_counter;
    pulse_period = float(tuning.shell.duration);
  }
  shell_spring = {instant ? kInstantSpring : float(tuning.shell.duration), 0};
  rect = target;
  placed = true;

  // The item rectangles, left to right from 4 points inside the shell.
  std::vector<Rect> rects;
  float x = target.x + 4;
  for (std::size_t i = 0; i < items.size(); ++i) {
    rects.push_back({x, 26, items[i].width, 32});
    x += items[i].width + (i + 1 < items.size() ? gap(items, i) : 0);
  }
  std::vector<bool> taken(items.size(), false);
  std::vector<Region> kept;
  for (Region& region : regions) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (taken[i] || items[i].kind != region.kind || items[i].name != region.name) continue;
      taken[i] = true;
      region.rect = rects[i];
      region.spring = shell_spring;
      region.selected = items[i].selected;
      kept.push_back(std::move(region));
      break;
    }
  }
  const auto selected = std::ranges::find_if(items, &Item::selected);
  if (selected == items.end()) {
    highlight.reset();
  } else {
    const Rect at = rects[std::size_t(selected - items.begin())];
    if (highlight) {
      highlight->rect = at;
      highlight->spring = shell_spring;
    } else {
      highlight = Region{"", "highlight#" + std::to_string(region_counter++), at, shell_spring, true, selected->kind};
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (taken[i]) continue;
    const std::string key = std::string(kind_name(items[i].kind)) + "#" + std::to_string(region_counter++);
    kept.push_back(Region{items[i].name, key, rects[i], shell_spring, items[i].selected, items[i].kind});
  }
  std::ranges::stable_sort(kept, {}, [](const Region& r) { return rank_of(r.kind); });
  regions = std::move(kept);
}

bool Surface::set_timer(std::string text, double now) {
  const float before = measure(timer, Style::tabular);
  timer = std::move(text);
  const bool changed = std::abs(measure(timer, Style::tabular) - before) > 0.01F;
  if (changed && std::holds_alternative<cp::Recording>(phase)) transition(now);
  return changed;
}

}  // namespace tavrin::kivra_ui::capture_capsule::surface
