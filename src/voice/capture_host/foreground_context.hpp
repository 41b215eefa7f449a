#pragma once
// The frontmost window when something started: the capture host's requests and the dictation's
// foreground context both carry it.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::capture_host {

struct ForegroundContext {
  std::optional<std::string> app_id;        // the window's class ("firefox")
  std::optional<std::string> app_name;      // the application's name, from its desktop entry
  std::optional<std::string> window_title;
  std::optional<std::int32_t> pid;
  friend bool operator==(const ForegroundContext&, const ForegroundContext&) = default;
};

}  // namespace tavrin::capture_host
