#pragma once
// Replay: keeping the last seconds of the screen in a clip buffer the system provides.

#include <chrono>
#include <string>

namespace tavrin::capture_host::replay {

// The UTC time `ago` before `now` as "YYYY-MM-DDTHH:MM:SS.mmmZ"; never before 1970.
std::string utc_timestamp_before(std::chrono::nanoseconds ago,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tavrin::capture_host::replay
