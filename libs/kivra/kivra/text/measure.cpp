#include "kivra/text/measure.hpp"

#include "kivra/text/fonts/builtin.hpp"
#include "kivra/text/text_system.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kivra::text::measure {

namespace {

// The configured fonts. A caller's slice lives only as long as the caller keeps it (a text system
// made from bytes read off disk frees them with it), yet later creations compare against these
// bytes and measuring systems are built from them; so every slice but the built-in fonts, which
// the program holds for its whole run, is copied here. Shared, so that a measuring system built
// from an older set keeps it while the configuration moves on.
struct FontSet {
  std::vector<std::vector<std::byte>> copies;
  std::vector<std::span<const std::byte>> slices;
};

bool same_slice(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.data() == b.data() && a.size() == b.size();
}

std::shared_ptr<const FontSet> keep_fonts(std::span<const std::span<const std::byte>> fonts) {
  auto set = std::make_shared<FontSet>();
  const auto builtin = fonts::builtin_fonts();
  set->copies.reserve(fonts.size());
  for (const auto slice : fonts) {
    if (std::any_of(builtin.begin(), builtin.end(), [&](auto b) { return same_slice(b, slice); })) {
      set->slices.push_back(slice);
    } else {
      set->slices.push_back(set->copies.emplace_back(slice.begin(), slice.end()));
    }
  }
  return set;
}

struct Configuration {
  std::shared_ptr<const FontSet> fonts;
  families::Pair families;
  std::uint64_t generation = 0;
  std::uint64_t fonts_generation = 0;
};

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Configuration>& configuration() {
  static std::optional<Configuration> value;
  return value;
}

bool same_fonts(std::span<const std::span<const std::byte>> a, std::span<const std::span<const std::byte>> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    if (a[i].data() != b[i].data() && std::memcmp(a[i].data(), b[i].data(), a[i].size()) != 0) return false;
  }
  return true;
}

struct Measuring {
  // Declared before the system, so that the system, which reads these bytes, goes first.
  std::shared_ptr<const FontSet> fonts;
  std::unique_ptr<TextSystem> system;
  std::uint64_t font_epoch = 0;
  std::uint64_t fonts_generation = 0;
  std::uint32_t calls = 0;
  std::uint32_t commits = 0;
};

Measuring& thread_measuring() {
  thread_local Measuring measuring;
  return measuring;
}

}  // namespace

void record_fonts(std::span<const std::span<const std::byte>> fonts, const families::Pair& pair) {
  std::lock_guard guard(lock());
  auto& config = configuration();
  if (!config) {
    config = Configuration{.fonts = keep_fonts(fonts), .families = pair, .generation = 1, .fonts_generation = 1};
    return;
  }
  if (!same_fonts(config->fonts->slices, fonts)) {
    config->fonts = keep_fonts(fonts);
    config->families = pair;
    config->generation += 1;
    config->fonts_generation = config->generation;
  } else if (config->families != pair) {
    config->families = pair;
    config->generation += 1;
  }
}

void record_families(const families::Pair& pair) {
  std::lock_guard guard(lock());
  auto& config = configuration();
  if (config && config->families != pair) {
    config->families = pair;
    config->generation += 1;
  }
}

std::uint64_t font_epoch() {
  std::lock_guard guard(lock());
  return configuration() ? configuration()->generation : 0;
}

float advance(std::string_view text, const el::text_spec::TextFont& font) {
  Measuring& m = thread_measuring();
  const std::uint64_t epoch = font_epoch();
  if (!m.system || epoch != m.font_epoch) {
    std::optional<Configuration> config;
    {
      std::lock_guard guard(lock());
      config = configuration();
    }
    if (!config) {
      m.system = std::make_unique<TextSystem>(std::span<const FontData>{},
                                              families::Pair{families::FALLBACK_PRIMARY, families::FALLBACK_PRIMARY});
      m.fonts = nullptr;
      m.calls = 0;
    } else if (m.system && config->fonts_generation == m.fonts_generation) {
      m.system->set_families(config->families.primary, config->families.secondary);
    } else {
      // The old system goes before its fonts do.
      m.system = nullptr;
      m.fonts = config->fonts;
      m.system = std::make_unique<TextSystem>(m.fonts->slices, config->families);
      m.calls = 0;
    }
    std::lock_guard guard(lock());
    m.font_epoch = configuration() ? configuration()->generation : 0;
    m.fonts_generation = configuration() ? configuration()->fonts_generation : 0;
  }
  // Every 512th call ends a commit, so the measuring caches age like a window's.
  if ((m.calls & 511u) == 511u) {
    m.system->end_commit();
    ++m.commits;
  }
  ++m.calls;
  return m.system
      ->layout_spans(std::nullopt, text, {}, {}, {}, font, hash::WrapWidth::none(), 0, false, true, 1.0f)
      ->width();
}

std::uint32_t measuring_commit() { return thread_measuring().commits; }

}  // namespace kivra::text::measure
