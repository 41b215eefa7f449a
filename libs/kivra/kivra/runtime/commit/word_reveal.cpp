#include "kivra/runtime/commit/word_reveal.hpp"

#include <algorithm>
#include <cmath>

#include "base/unicode_text.hpp"
#include "kivra/runtime/motion/tracks.hpp"

namespace kivra::runtime::word_reveal {

namespace {

// A UTF-8 continuation byte never starts a character.
bool on_boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || base::unicode::is_char_boundary(text, at);
}

// The longest interval between two words, and the shortest, reached at a backlog of 24 words.
constexpr double slowest = 0.02;
constexpr double span = 0.0145;
constexpr double backlog_words = 24.0;
constexpr double step_at_full = slowest - span;  // 5.5 ms

}  // namespace

RevealState start(std::string_view text, bool entering, bool hidden) {
  RevealState state;
  state.tracked = entering && !hidden ? 0U : static_cast<std::uint32_t>(text.size());
  return state;
}

void update(RevealState& state, std::string_view text, double now, float speed, bool reduced_motion, double& latest) {
  state.speed = reduced_motion ? 0.15F : speed;
  const auto length = static_cast<std::uint32_t>(text.size());
  if (state.tracked > length || !on_boundary(text, state.tracked)) {
    // Replaced by something shorter, or cut inside a character: shown as it is, at once.
    state.words.clear();
    state.tracked = length;
    return;
  }
  if (state.speed > 0.0F && length > state.tracked) {
    std::vector<std::uint32_t> starts;
    tracks::word_starts(text, state.tracked, starts);
    if (!starts.empty()) {
      const auto pending = static_cast<double>(
          std::ranges::count_if(state.words, [&](const auto& word) { return word.second > now; }));
      const double ahead = std::max(std::floor((latest - now) / step_at_full), 0.0);
      const double load = std::min(1.0, (static_cast<double>(starts.size()) + pending + ahead) / backlog_words);
      const double interval = reduced_motion ? 0.0 : slowest - span * load;
      // A backlog further ahead than the speed allows is let go: the new words start now.
      double at = latest - now > static_cast<double>(state.speed) ? now : std::max(now, latest + interval);
      for (const std::uint32_t word : starts) {
        state.words.emplace_back(word, at);
        latest = std::max(latest, at);
        at += interval;
      }
    }
  }
  state.tracked = length;
}

}  // namespace kivra::runtime::word_reveal
