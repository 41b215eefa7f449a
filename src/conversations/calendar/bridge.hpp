#pragma once
// The calendar bridge's six C functions as something a caller is handed: the app hands the
// linked bridge, tests a scripted one. Every text a function returns is the caller's to free
// with `free_string`, exactly once.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::calendar {

struct Bridge {
  std::int32_t (*authorization)();
  std::int32_t (*request_access)(bool* granted, char** error);
  std::uint64_t (*change_count)();
  char* (*calendars)();
  char* (*events)(double start_ms, double end_ms, std::int32_t limit);
  void (*free_string)(char* text);

  // Copies a returned text and frees it; none for a null text.
  std::optional<std::string> take(char* text) const;
};

// The bridge linked into the app.
const Bridge& native_bridge();

}  // namespace tavrin::calendar
