#include "kivra/playground/playground.hpp"

#include <cstdlib>

#include "base/unicode_text.hpp"

namespace kivra::playground {

bool Playground::serve_requests(double) {
  const bool any = !queue.empty();
  for (Request& r : queue) {
    switch (r.kind) {
      case Request::Open:
      case Request::OpenAt:
        open = true;
        break;
      case Request::Close:
        open = false;
        break;
      case Request::Toggle:
        open = !open;
        break;
      case Request::Select:
        selected = r.entry;
        break;
      default:
        break;
    }
    served.push_back(std::move(r));
  }
  queue.clear();
  return any;
}


std::expected<void, std::string> open_for_run(std::unique_ptr<Playground>& playground, bool offered,
                                              std::vector<std::string> scene_names, bool open,
                                              const std::optional<std::string>& story,
                                              const std::optional<std::string>& variant) {
  if (!offered) return {};
  playground = std::make_unique<Playground>();
  playground->scene_count = static_cast<std::uint32_t>(scene_names.size());
  playground->scene_names = std::move(scene_names);
  playground->app_window = false;
  if (!open) return {};
  if (story) {
    std::uint32_t entry = 0;
    while (entry < playground->scene_count + playground->stories.size() && playground->entry_name(entry) != *story) {
      ++entry;
    }
    if (!playground->entry_name(entry)) return std::unexpected("--playground " + *story + ": no scene or story of that name");
    playground->selected = entry;
  }
  playground->variant = variant;
  playground->open = true;
  return {};
}

bool Playground::stage_story_selected() const {
  if (selected < scene_count) return false;
  const std::uint32_t story = selected - scene_count;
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

bool Playground::matches_filter(std::uint32_t entry) const {
  const std::optional<std::string_view> name = entry_name(entry);
  if (!name) return false;
  const std::string words = base::unicode::to_lower(filter.text());
  const std::string haystack = base::unicode::to_lower(*name);
  const auto space = [](char c) { return base::unicode::kAsciiWhiteSpace.find(c) != std::string_view::npos; };
  for (std::size_t at = 0; at < words.size();) {
    while (at < words.size() && space(words[at])) ++at;
    std::size_t end = at;
    while (end < words.size() && !space(words[end])) ++end;
    if (end > at && haystack.find(std::string_view(words).substr(at, end - at)) == std::string::npos) return false;
    at = end;
  }
  return true;
}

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

}  // namespace kivra::playground
