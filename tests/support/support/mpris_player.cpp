#include "support/mpris_player.hpp"

#include <systemd/sd-bus.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/thread.hpp"

namespace support {

struct MprisPlayer::State {
  sd_bus* bus = nullptr;
  mutable std::mutex mutex;
  std::string status;
  int pauses = 0;
  int plays = 0;
  std::jthread thread;
};

namespace {

int on_pause(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* state = static_cast<MprisPlayer::State*>(data);
  {
    std::lock_guard lock(state->mutex);
    ++state->pauses;
    state->status = "Paused";
  }
  return sd_bus_reply_method_return(message, "");
}

int on_play(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* state = static_cast<MprisPlayer::State*>(data);
  {
    std::lock_guard lock(state->mutex);
    ++state->plays;
    state->status = "Playing";
  }
  return sd_bus_reply_method_return(message, "");
}

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* state = static_cast<MprisPlayer::State*>(data);
  std::lock_guard lock(state->mutex);
  return sd_bus_message_append(reply, "s", state->status.c_str());
}

const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Pause", "", "", on_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", on_play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

MprisPlayer::MprisPlayer(const std::string& bus_address, const std::string& name, const std::string& status)
    : state_(std::make_unique<State>()) {
  state_->status = status;
  sd_bus_new(&state_->bus);
  sd_bus_set_address(state_->bus, bus_address.c_str());
  sd_bus_set_bus_client(state_->bus, 1);
  if (sd_bus_start(state_->bus) < 0) throw std::runtime_error("the fake player could not reach the bus");
  sd_bus_add_object_vtable(state_->bus, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", kPlayerVtable,
                           state_.get());
  if (sd_bus_request_name(state_->bus, ("org.mpris.MediaPlayer2." + name).c_str(), 0) < 0)
    throw std::runtime_error("the fake player could not own its name");
  State* state = state_.get();
  state_->thread = base::spawn("mpris-player", [state](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (sd_bus_process(state->bus, nullptr) > 0) continue;
      sd_bus_wait(state->bus, 50'000);
    }
  });
}

MprisPlayer::~MprisPlayer() { quit(); }

void MprisPlayer::quit() {
  if (state_->bus == nullptr) return;
  state_->thread.request_stop();
  state_->thread.join();
  sd_bus_flush_close_unref(state_->bus);
  state_->bus = nullptr;
}

std::string MprisPlayer::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}
int MprisPlayer::pauses() const {
  std::lock_guard lock(state_->mutex);
  return state_->pauses;
}
int MprisPlayer::plays() const {
  std::lock_guard lock(state_->mutex);
  return state_->plays;
}

}  // namespace support
