#include "kivra/text/symbols.hpp"

#include <array>
#include <utility>

namespace kivra::text::symbols {

// Drawn in currentColor on their view boxes, strokes of 1.5 points.
const Icon CHECK{"kit-check", R"(<path d="M2.5 6.5l2.5 2.5 4.5-5.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 12};
const Icon CHECK_SMALL{"kit-check-small", R"(<path d="M4.5 8.5l2.5 2.5 4.5-5.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 16};
const Icon CHEVRON_DOWN{"kit-chevron-down", R"(<path d="M4.5 6.5l3.5 3.5 3.5-3.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 16};
const Icon CHEVRON_UP{"kit-chevron-up", R"(<path d="M4.5 9.5l3.5-3.5 3.5 3.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 16};
const Icon CARET_RIGHT{"kit-caret-right", R"(<path d="M6.5 4.5l3.5 3.5-3.5 3.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)", 16};
const Icon TRIANGLE_DOWN{"kit-triangle-down", R"(<path d="M4 6h8l-4 5z" fill="currentColor"/>)", 16};
const Icon TRIANGLE_RIGHT{"kit-triangle-right", R"(<path d="M6 4v8l5-4z" fill="currentColor"/>)", 16};
const Icon CLOSE{"kit-close", R"(<path d="M4.5 4.5l7 7m0-7l-7 7" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon COPY{"kit-copy", R"(<rect x="5.5" y="5.5" width="8" height="8" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M10.5 3.5v-.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h.5" fill="none" stroke="currentColor" stroke-width="1.5"/>)", 16};
const Icon SEARCH{"kit-search", R"(<circle cx="7" cy="7" r="4.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M10.25 10.25l3.25 3.25" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon LOCK{"kit-lock", R"(<rect x="3.5" y="7" width="9" height="6.5" rx="1.5" fill="currentColor"/><path d="M5.5 7V5.5a2.5 2.5 0 0 1 5 0V7" fill="none" stroke="currentColor" stroke-width="1.5"/>)", 16};
const Icon EYE{"kit-eye", R"(<path d="M1.75 8s2.25-4.25 6.25-4.25S14.25 8 14.25 8 12 12.25 8 12.25 1.75 8 1.75 8z" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="8" cy="8" r="2" fill="currentColor"/>)", 16};
const Icon EYE_OFF{"kit-eye-off", R"(<path d="M1.75 8s2.25-4.25 6.25-4.25S14.25 8 14.25 8 12 12.25 8 12.25 1.75 8 1.75 8z" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M2.5 2.5l11 11" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon CIRCLE_X{"kit-circle-x", R"(<circle cx="8" cy="8" r="6.5" fill="currentColor"/><path d="M5.75 5.75l4.5 4.5m0-4.5l-4.5 4.5" stroke="#fff" stroke-width="1.5" stroke-linecap="round"/>)", 16};
const Icon DASH{"kit-dash", R"(<path d="M5 10h10" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)", 20};

const Icon* named(std::string_view name) {
  static const std::array<std::pair<std::string_view, const Icon*>, 15> kNamed{{
      {"check", &CHECK},
      {"check-small", &CHECK_SMALL},
      {"chevron-down", &CHEVRON_DOWN},
      {"chevron-up", &CHEVRON_UP},
      {"caret-right", &CARET_RIGHT},
      {"triangle-down", &TRIANGLE_DOWN},
      {"triangle-right", &TRIANGLE_RIGHT},
      {"close", &CLOSE},
      {"copy", &COPY},
      {"search", &SEARCH},
      {"lock", &LOCK},
      {"eye", &EYE},
      {"eye-off", &EYE_OFF},
      {"circle-x", &CIRCLE_X},
      {"dash", &DASH},
  }};
  for (const auto& [known, icon] : kNamed) {
    if (known == name) return icon;
  }
  return nullptr;
}

}  // namespace kivra::text::symbols
