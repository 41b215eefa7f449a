#include "meeting/query.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tavrin::meeting::query {

std::string format_local_time(std::uint64_t ms_since_epoch) {
  const time_t seconds = static_cast<time_t>(ms_since_epoch / 1000);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::to_string(ms_since_epoch);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

}  // namespace tavrin::meeting::query
