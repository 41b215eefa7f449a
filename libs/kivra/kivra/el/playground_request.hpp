#pragma once
// What a handler asks of its window's component playground; carried out in the order queued,
// once per rebuild. The kinds keep their numbers: the runtime and the tooling read them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kivra::playground {

struct Request {
  enum Kind : std::uint8_t {
    Open = 0,          // `story`: the entry's name when `named`
    OpenAt = 1,        // `story`, `variant`
    Close = 2,
    Toggle = 3,
    Select = 4,        // `value`: the entry id
    Replay = 5,
    RunSceneHook = 6,
    Variant = 7,       // `value`: the variant index
    Trigger = 8,       // `value`: the key code
    Dark = 9,          // `flag`
    Size = 10,         // `value`: the size index, 0 the window's
    ReduceMotion = 11, // `flag`
    FocusHeader = 12,  // `story`: the group path
    Collapse = 13,     // `story`: the group path; `value`: 0 expand, 1 collapse, 2 toggle
  };
  Kind kind = Open;
  std::string story;
  std::optional<std::string> variant;
  std::uint32_t value = 0;
  bool flag = false;   // Dark, ReduceMotion; Open: `story` names the entry to open at
  friend bool operator==(const Request&, const Request&) = default;

  static Request open(std::optional<std::string> name = std::nullopt) {
    Request r;
    if (name) {
      r.story = std::move(*name);
      r.flag = true;
    }
    return r;
  }
  static Request open_at(std::string story, std::optional<std::string> variant) {
    return Request{OpenAt, std::move(story), std::move(variant), 0, false};
  }
  static Request of(Kind kind, std::uint32_t value = 0) { return Request{kind, {}, {}, value, false}; }
  static Request with_flag(Kind kind, bool on) { return Request{kind, {}, {}, 0, on}; }
  static Request group(Kind kind, std::string path, std::uint32_t mode = 0) { return Request{kind, std::move(path), {}, mode, false}; }
};

// Group toggling's modes.
inline constexpr std::uint32_t kExpand = 0;
inline constexpr std::uint32_t kCollapse = 1;
inline constexpr std::uint32_t kToggle = 2;

}  // namespace kivra::playground
