#pragma once
// A stand-in media player on a test's session bus: it owns org.mpris.MediaPlayer2.<name>,
// answers PlaybackStatus and obeys Pause and Play.

#include <memory>
#include <string>

namespace support {

class MprisPlayer {
 public:
  MprisPlayer(const std::string& bus_address, const std::string& name, const std::string& status = "Playing");
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  std::string status() const;
  int pauses() const;
  int plays() const;
  void quit();  // leaves the bus, as a player the user closes

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace support
