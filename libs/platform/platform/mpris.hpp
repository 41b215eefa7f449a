#pragma once
// Media players on the session bus through MPRIS (org.mpris.MediaPlayer2.*).

#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::mpris {

// The bus names of the running players.
base::Result<std::vector<std::string>> players();
// "Playing", "Paused" or "Stopped"; none when the player does not answer.
std::optional<std::string> playback_status(const std::string& player);
bool pause(const std::string& player);
bool play(const std::string& player);

}  // namespace platform::mpris
