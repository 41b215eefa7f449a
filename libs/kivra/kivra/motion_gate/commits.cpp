// The scroll-commit check: scrolls during which the app ran its view on many frames.

#include <array>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check::commits {

namespace {

constexpr std::array<std::string_view, 10> kReasons{"poll", "input", "layout", "read", "dirty",
                                                    "relayout", "settle", "virtual", "route", "instant"};

}  // namespace

void scroll_commits(const Context& cx, std::vector<Finding>& out) {
  const float share = limit("scroll-commit");
  const auto& commits = cx.rec.commits;
  std::size_t i = 0;
  while (i < commits.size()) {
    if (!commits[i].first) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t ran = 0;
    std::optional<std::size_t> first;
    std::uint16_t why = 0;
    for (; j < commits.size() && commits[j].first; ++j) {
      why |= commits[j].second;
      if (commits[j].second == 0) continue;
      ++ran;
      if (!first) first = j;
    }
    const std::size_t n = j - i;
    if (ran >= 6 && share * static_cast<float>(n) <= static_cast<float>(ran)) {
      std::string names;
      for (std::size_t bit = 0; bit < kReasons.size(); ++bit) {
        if ((why & (1U << bit)) == 0) continue;
        if (!names.empty()) names += ", ";
        names += kReasons[bit];
      }
      out.push_back(Finding{"frame",
                            fmt::format("ran the view on {} of the {} frames of a scroll ({}): the debug build's `kivra:` "
                                        "warning names the site",
                                        ran, n, names),
                            "scroll-commit", *first});
    }
    i = j;
  }
}

}  // namespace kivra::motion_gate::check::commits
