#pragma once
// The check both capture suites make after an app killed mid-capture starts again: the capture is
// listed by `tavrin annotate list --json` with the reason it was interrupted.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"

// Waits (120 s at most: the repair runs at the app's start) until `annotate` (the suite's way of
// running `tavrin annotate list --json`) lists the capture `id` as interrupted; `listed` keeps the
// last listing read.
inline bool listed_as_interrupted(const std::function<support::Outcome(const std::vector<std::string>&)>& tavrin,
                                  const std::string& id, nlohmann::json& listed) {
  return support::eventually([&] {
    const auto ran = tavrin({"annotate", "list", "--json"});
    listed = nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
    if (!listed.is_object() || !listed.contains("captures") || !listed["captures"].is_array()) return false;
    return std::ranges::any_of(listed["captures"], [&](const auto& c) {
      return c.value("id", "") == id && c.contains("interrupted");
    });
  }, std::chrono::seconds(120));
}
