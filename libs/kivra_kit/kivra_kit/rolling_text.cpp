#include "kivra_kit/rolling_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <typeindex>

#include "base/panic.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/text/grapheme.hpp"
#include "kivra/text/hash.hpp"
#include "kivra_motion/spring.hpp"
#include "kivra_motion/transition.hpp"

namespace kivra_kit::rolling_text {

namespace {

using kivra_motion::spring::Spring;
using kivra_motion::transition::PresencePose;
using kivra_motion::transition::Transition;

constexpr std::size_t kMaxMemories = 512;
constexpr std::uint64_t kMaxBytes = 262144;
constexpr std::size_t kKeptMemories = 384;
constexpr std::uint64_t kKeptBytes = 196608;
constexpr std::size_t kMaxMiddleCells = 2304;

std::uint64_t size_of(const std::string& key, const Memory& m) {
  std::uint64_t bytes = key.size();
  for (const auto& [grapheme, id] : m.glyphs) bytes += grapheme.size() + 16;
  return bytes;
}

std::vector<std::string> graphemes_of(std::string_view text) {
  std::vector<std::uint32_t> bounds;
  kivra::text::grapheme::boundaries(text, 0, text.size(), bounds);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.emplace_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

bool all_digits(const std::string& g) {
  return !g.empty() && std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; });
}

PresencePose moved_out(std::array<float, 2> offset) {
  PresencePose pose;
  pose.opacity = 0;
  pose.fraction = offset;
  return pose;
}

}  // namespace

MemoryStore& thread_store() {
  thread_local MemoryStore store;
  return store;
}

std::vector<std::optional<std::size_t>> match_glyphs(const std::vector<std::string>& o,
                                                     const std::vector<std::string>& nw, bool numeric) {
  const std::size_t n = o.size();
  const std::size_t m = nw.size();
  std::vector<std::optional<std::size_t>> k(m);
  const std::size_t c = std::min(n, m);
  std::size_t p = 0;
  std::size_t s = 0;
  if (!numeric || c == 0) {
    for (; p < c && o[p] == nw[p]; ++p) k[p] = p;
    for (; s < c - p && o[n - 1 - s] == nw[m - 1 - s]; ++s) k[m - 1 - s] = n - 1 - s;
  } else {
    // Numbers match from the units up, and a leading run stops at the first digit.
    for (; s < c && o[n - 1 - s] == nw[m - 1 - s]; ++s) k[m - 1 - s] = n - 1 - s;
    for (; p < c - s && o[p] == nw[p] && !all_digits(nw[p]); ++p) k[p] = p;
  }
  const std::size_t x = n - p - s;
  const std::size_t y = m - p - s;
  if (x == 0 || y == 0 || x * y > kMaxMiddleCells) return k;
  const auto eq = [&](std::size_t i, std::size_t j) { return o[p + i] == nw[p + j]; };
  const auto displacement = [&](std::size_t i, std::size_t j) {
    const auto from_right = static_cast<std::size_t>(
        std::llabs(static_cast<long long>(x - i) - static_cast<long long>(y - j)));
    if (numeric) return from_right;
    return std::min(from_right, static_cast<std::size_t>(std::llabs(static_cast<long long>(i) - static_cast<long long>(j))));
  };
  const auto weight = [&](std::size_t i, std::size_t j) {
    return static_cast<std::uint32_t>(8 - std::min<std::size_t>(displacement(i, j), 7));
  };
  // The heaviest common subsequence of the middles, weighing pairs that moved little most.
  std::vector<std::uint32_t> t((x + 1) * (y + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return t[i * (y + 1) + j]; };
  for (std::size_t i = x; i-- > 0;) {
    for (std::size_t j = y; j-- > 0;) {
      std::uint32_t best = std::max(at(i + 1, j), at(i, j + 1));
      if (eq(i, j)) best = std::max(best, at(i + 1, j + 1) + weight(i, j));
      at(i, j) = best;
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0, j = 0; i < x && j < y;) {
    if (eq(i, j) && at(i, j) == at(i + 1, j + 1) + weight(i, j)) {
      pairs.emplace_back(i, j);
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  // A lone pair that moved is dropped: its old glyph leaves and the grapheme rolls in anew.
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    const auto [i, j] = pairs[q];
    const bool before = q > 0 && pairs[q - 1].first + 1 == i && pairs[q - 1].second + 1 == j;
    const bool after = q + 1 < pairs.size() && pairs[q + 1].first == i + 1 && pairs[q + 1].second == j + 1;
    if (before || after || displacement(i, j) == 0) k[p + j] = p + i;
  }
  return k;
}

void evict(MemoryStore& store, const std::string& current) {
  if (store.memories.size() <= kMaxMemories && store.bytes <= kMaxBytes) return;
  std::vector<std::pair<std::uint64_t, const std::string*>> order;
  for (const auto& [key, memory] : store.memories) {
    if (key != current) order.emplace_back(memory.last_used, &key);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  std::vector<std::string> gone;
  std::size_t count = store.memories.size();
  for (const auto& [used, key] : order) {
    if (count <= kKeptMemories && store.bytes <= kKeptBytes) break;
    store.bytes -= size_of(*key, store.memories.at(*key));
    --count;
    gone.push_back(*key);
  }
  for (const std::string& key : gone) store.memories.erase(key);
}

std::pair<std::vector<Glyph>, bool> remember(const std::string& key, std::string_view text, std::optional<double> value,
                                             bool numeric) {
  MemoryStore& store = thread_store();
  const std::uint64_t g = ++store.generation;
  const auto found = store.memories.find(key);
  const bool had = found != store.memories.end();
  Memory& memory = had ? found->second : store.memories[key];
  memory.last_used = g;
  if (had) store.bytes -= size_of(key, memory);
  // Inside one snapshot frame every build of the key starts from the memory its first build saw.
  const std::shared_ptr<void> framed = kivra::memo::snapshot::get_or_insert(
      typeid(Memory), key, [&]() -> std::shared_ptr<void> { return std::make_shared<Memory>(memory); });
  if (framed) {
    const Memory& m = *std::static_pointer_cast<const Memory>(framed);
    memory.glyphs = m.glyphs;
    memory.next_id = m.next_id;
    memory.last_value = m.last_value;
  }
  const std::vector<std::string> fresh = graphemes_of(text);
  std::vector<std::string> old;
  old.reserve(memory.glyphs.size());
  for (const auto& [grapheme, id] : memory.glyphs) old.push_back(grapheme);
  const auto kept = match_glyphs(old, fresh, numeric);
  const bool history = !memory.glyphs.empty() || memory.next_id != 0;
  std::vector<Glyph> glyphs;
  glyphs.reserve(fresh.size());
  for (std::size_t j = 0; j < fresh.size(); ++j) {
    if (kept[j]) {
      glyphs.push_back({fresh[j], memory.glyphs[*kept[j]].second, false});
    } else {
      glyphs.push_back({fresh[j], ++memory.next_id, history});
    }
  }
  memory.glyphs.clear();
  for (const Glyph& glyph : glyphs) memory.glyphs.emplace_back(glyph.text, glyph.id);
  const bool finite = value && std::isfinite(*value);
  const bool reversed = memory.last_value && finite && *value < *memory.last_value;
  if (finite) memory.last_value = *value;
  store.bytes += size_of(key, memory);
  evict(store, key);
  return {std::move(glyphs), reversed};
}

kivra::el::El RollingText::build(const kit::Kit& kit) && {
  const kit::FieldRoles roles = (font && color) ? kit::FieldRoles{} : kit.field();
  const kivra::el::text_spec::TextFont f = font.value_or(roles.body);
  const kivra::color::Color colour = color.value_or(roles.text);
  auto [glyphs, reversed] = remember(key, text, value, numeric);
  const float s = f.size;
  const float h = f.line_height > 0 ? f.line_height : 1.25F * s;
  const float pad_y = std::max(0.12F * h, 1.0F);
  const float pad_x = std::max(0.3F * s, 2.0F);
  static constexpr std::array<std::array<std::array<float, 2>, 2>, 4> kOffsets{{
      {{{-1, 0}, {1, 0}}},  // Right
      {{{1, 0}, {-1, 0}}},  // Left
      {{{0, -1}, {0, 1}}},  // Down
      {{{0, 1}, {0, -1}}},  // Up
  }};
  auto [enter, leave] = kOffsets[static_cast<std::size_t>(direction) & 3U];
  if (reversed) std::swap(enter, leave);

  Transition group_exit;
  group_exit.enter = {duration, bounce};
  group_exit.exit = {duration, bounce};
  group_exit.enter_pose = moved_out(enter);
  group_exit.exit_pose = moved_out(leave);
  group_exit.ignore_input_while_leaving = true;
  kivra::el::El group = kivra::el::group()
                            .key(key)
                            .role_text("text")
                            .label(text)
                            .h(h + 2 * pad_y)
                            .px(pad_x)
                            .py(pad_y)
                            .ml(-pad_x)
                            .mr(-pad_x)
                            .mt(-pad_y)
                            .mb(-pad_y)
                            .motion(duration, bounce)
                            .clip_fade(pad_x, pad_y, pad_x, pad_y)
                            .child_exit(group_exit)
                            .row();
  group.width_leads = !numeric;
  group.ride_trailing = numeric;

  const auto shared = std::make_shared<const std::string>(text);
  std::vector<std::uint32_t> starts;
  kivra::text::grapheme::boundaries(text, 0, text.size(), starts);
  std::size_t rolled = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& glyph = glyphs[i];
    Transition presence;
    Spring spring{duration, bounce};
    if (glyph.rolls) {
      spring = Spring::new_(duration + 0.03F * static_cast<float>(std::min<std::size_t>(rolled, 6)), bounce);
      ++rolled;
      presence.enter = spring;
      presence.exit = {duration, bounce};
      presence.enter_pose = moved_out(enter);
    } else {
      presence.enter = {0.3F, 0.0F};
      presence.exit = {0.24F, 0.0F};
    }
    presence.exit_pose = moved_out(leave);
    presence.ignore_input_while_leaving = true;
    kivra::el::El e = kivra::el::text(glyph.text)
                          .key(key + "." + std::to_string(glyph.id))
                          .font(f)
                          .advance_in(shared, starts[i])
                          .color(colour)
                          .motion(spring.duration, spring.bounce);
    e.a11y.ride = true;
    e.width_leads = !numeric;
    e.ride_trailing = numeric;
    group = std::move(group).child(std::move(e).transition(presence));
  }
  return group;
}

}  // namespace kivra_kit::rolling_text
