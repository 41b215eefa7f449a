#include "kivra/window/spec.hpp"

#include <set>

namespace kivra::windows {

namespace {

void flatten_into(SpecList& out, std::unique_ptr<AnyWindowSpec> spec) {
  auto children = spec->children();
  out.push_back(std::move(spec));
  for (auto& child : children) flatten_into(out, std::move(child));
}

}  // namespace

SpecList flatten_specs(SpecList specs) {
  SpecList out;
  for (auto& spec : specs) flatten_into(out, std::move(spec));
  return out;
}

std::optional<std::string> check_window_keys(const SpecList& specs) {
  std::set<std::string> seen;
  for (const auto& spec : specs) {
    const std::string key = spec->key();
    if (key.empty() || !seen.insert(key).second) return "empty or duplicate window key: " + key;
  }
  return std::nullopt;
}

}  // namespace kivra::windows
