#include "kivra/playground/playground.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/panic.hpp"
#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "kivra/playground/tree.hpp"

namespace kivra::playground {

bool Playground::stage_story_selected() const {
  if (current < scene_count) return false;
  const std::uint32_t story = current - scene_count;
  return story < stories.size() && stories[story].has_stage;
}

std::optional<std::string_view> Playground::entry_name(std::uint32_t entry) const {
  if (entry < scene_count) {
    if (entry < scene_names.size()) return scene_names[entry];
    return std::nullopt;
  }
  const std::uint32_t story = entry - scene_count;
  if (story < stories.size()) return stories[story].name;
  return std::nullopt;
}

bool Playground::matches_filter(std::uint32_t entry) const { return entry < entry_count() && tree::matches(*this, entry); }

bool Playground::remember_focus(std::optional<std::string_view> path) {
  if (path ? focus_path && *focus_path == *path : !focus_path) return false;
  focus_path = path ? std::optional<std::string>(*path) : std::nullopt;
  return true;
}

bool is_stage(std::string_view key) {
  constexpr std::string_view prefix = "playground-stage-";
  if (!key.starts_with(prefix)) return false;
  std::string_view number = key.substr(prefix.size());
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value >= (std::uint64_t{1} << 32)) return false;
  }
  return true;
}

bool hidden_by_env() {
  const char* value = std::getenv("KIVRA_PLAYGROUND");
  return value != nullptr && std::string_view(value) == "0";
}

std::string open::slug(std::string_view text) {
  std::string out;
  for (const auto& ch : base::unicode::chars(text)) {
    if (ch.valid && base::unicode::is_alphanumeric(ch.c)) {
      out += base::unicode::to_lower(text.substr(ch.offset, ch.length));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}


// --- Names.

std::pair<std::string_view, std::string_view> split(std::string_view name, std::string_view default_group) {
  const std::size_t at = name.rfind('/');
  if (at == std::string_view::npos) return {default_group, name};
  return {name.substr(0, at), name.substr(at + 1)};
}

std::optional<std::uint32_t> Playground::find(std::string_view name, const std::vector<std::uint32_t>& candidates) const {
  const auto full = [this](std::uint32_t id) {
    const std::optional<std::string_view> n = entry_name(id);
    if (!n) base::fatal("playground entry " + std::to_string(id) + " is beyond its " + std::to_string(entry_count()) + " entries");
    return *n;
  };
  for (const std::uint32_t id : candidates) {
    const std::string_view n = full(id);
    if (n == name || split(n, {}).second == name) return id;
  }
  for (const std::uint32_t id : candidates) {
    const std::string_view n = full(id);
    if (base::unicode::equals_ignoring_ascii_case(n, name) || base::unicode::equals_ignoring_ascii_case(split(n, {}).second, name)) {
      return id;
    }
  }
  for (const std::uint32_t id : candidates) {
    if (open::slug(full(id)) == name) return id;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Playground::scene_named(std::string_view name) const {
  std::vector<std::uint32_t> all(scene_count);
  for (std::uint32_t i = 0; i < scene_count; ++i) all[i] = i;
  if (auto found = find(name, all)) return found;
  const std::string line = "kivra: the playground has a trigger, side column or stage for " + base::unicode::debug_quoted(name) +
                           ", which isn't one of AppSpec::scenes\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return std::nullopt;
}

const AnyStory* Playground::story_of(std::uint32_t id) const {
  if (id < scene_count || id - scene_count >= stories.size()) return nullptr;
  return stories[id - scene_count].any.get();
}

std::vector<std::string> Playground::variant_names(std::uint32_t id) const {
  std::vector<std::string> out;
  if (id < scene_count) {
    for (const SceneVariant& v : scene_variants) {
      if (v.scene == id) out.push_back(v.name);
    }
  } else if (const AnyStory* story = story_of(id)) {
    out = story->variants();
  }
  return out;
}

std::vector<std::string> Playground::saved_groups() const {
  if (!collapsed_by_default) return collapsed;
  std::vector<std::string> out;
  for (const std::string_view g : tree::all_groups(*this)) {
    if (std::ranges::find(collapsed, g) == collapsed.end()) out.emplace_back(g);
  }
  return out;
}

std::optional<std::uint32_t> Playground::entry_to_show() const {
  if (open) return current;
  for (const Request& r : pending) {
    if (r.kind == Request::Open) return r.flag ? find(r.story, order).value_or(current) : current;
    if (r.kind == Request::OpenAt) return find(r.story, order).value_or(current);
  }
  return std::nullopt;
}

std::optional<std::pair<float, float>> Playground::window_for_stage(std::uint32_t id, std::pair<float, float> window) const {
  const AnyStory* story = story_of(id);
  const auto own = story != nullptr ? story->size() : std::nullopt;
  if (!own) return std::nullopt;
  const auto [sidebar, side] = widths::clamp_pair(sidebar_w, side_w, window.first);
  const float area = std::max(window.first - sidebar - side - 2, 0.0F);
  // A stage that fills the area whatever its size has none to fit.
  if (story->fit(area) == 2 || (area >= own->first && window.second >= own->second)) return std::nullopt;
  // At the panels' own widths: a wider window clamps them no narrower than that.
  const float chrome = sidebar_w + side_w + 2;
  return std::pair{std::max(window.first, chrome + own->first), std::max(window.second, own->second)};
}

// --- Widths.

void Controls::set_widths(float sidebar, float side) {
  const auto fit = [](float v, float lo, float hi) { return std::round(std::clamp(v, lo, hi)); };
  if (std::isfinite(sidebar) && sidebar > 0) sidebar_w = fit(sidebar, 150, 520);
  if (std::isfinite(side) && side > 0) side_w = fit(side, 180, 560);
}

std::pair<float, float> widths::clamp_pair(float sidebar, float side, float window) {
  const float side_max = std::isnan(window) ? 180.0F : std::min(std::max(window - 150 - 200 - 2, 180.0F), 560.0F);
  if (side < 180) side = 180;
  if (side > side_max) side = side_max;
  const float sidebar_max = std::isnan(window) ? 150.0F : std::min(std::max(window - side - 200 - 2, 150.0F), 520.0F);
  if (sidebar < 150) sidebar = 150;
  if (sidebar > sidebar_max) sidebar = sidebar_max;
  return {sidebar, side};
}

// --- Stories.

void foreign_stage() { base::fatal("a story's stage is its own"); }

void foreign_real(std::string_view name) {
  base::fatal("Story::from_real(" + base::unicode::debug_quoted(name) + ") derives from another app state than this playground's");
}

void PlaygroundSpec::add_story(std::shared_ptr<AnyStory> story) {
  if (story->real_tag() != nullptr && story->real_tag() != app_tag) foreign_real(story->name());
  StoryEntry entry;
  entry.has_stage = true;
  entry.name = story->name();
  entry.story = story;
  entry.any = std::move(story);
  stories.push_back(std::move(entry));
}

void PlaygroundSpec::add_page(std::string name, std::function<el::El(states::States&)> view) {
  StoryEntry entry;
  entry.name = std::move(name);
  entry.page = std::move(view);
  stories.push_back(std::move(entry));
}

std::chrono::nanoseconds stage::wake_delay(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(base::sat_cast<std::int64_t>(std::round(seconds * 1e9)));
}

}  // namespace kivra::playground
