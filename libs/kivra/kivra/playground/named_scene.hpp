#pragma once
// The named scenes an app offers its tooling ("--scene NAME"): each changes the freshly made app
// state in place. A name that matches no scene ends the process with status 2.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::playground {

template <class S>
struct NamedScene {
  std::string_view name;
  void (*apply)(S& state) = nullptr;
};

// "no scene {name}; scenes: {every name in table order, joined by ", "}".
std::string unknown_scene_message(std::string_view name, std::span<const std::string_view> names);
// Prints the message and a line end on standard error and exits with status 2.
[[noreturn]] void exit_unknown_scene(std::string_view name, std::span<const std::string_view> names);

// With no name the state stays as made; otherwise the first scene of exactly that name (same
// bytes) changes it.
template <class S>
void apply_named_scene(std::span<const NamedScene<S>> table, S& state, const std::optional<std::string>& name) {
  if (!name) return;
  for (const auto& scene : table) {
    if (scene.name != *name) continue;
    if (scene.apply) scene.apply(state);
    return;
  }
  std::vector<std::string_view> names;
  for (const auto& scene : table) names.push_back(scene.name);
  exit_unknown_scene(*name, names);
}

}  // namespace kivra::playground
