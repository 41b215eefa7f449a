#pragma once
// What real-time playback needs of the layers above the media players: a sound output and a way
// to run work on the main thread. The app installs both when it turns playback on (the sound
// output on PulseAudio, the jobs on its event loop's queue); tests install scripted ones.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "kivra/video/error.hpp"

namespace kivra::video::host {

struct AudioFormat {
  unsigned channels = 0;
  unsigned rate = 0;
};

// Fills the whole span with interleaved frames of `channels` samples. Called on the output's own
// thread: it never blocks for long.
using Render = std::function<void(std::span<float> frames, unsigned channels)>;

// An open output; closing it (destroying it) stops the render calls before it returns.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
};

// Opens an output named `name` in the sound server's lists, in `format`, or says why it can't.
using OpenAudio = std::function<std::expected<std::unique_ptr<AudioOutput>, Error>(
    const std::string& name, AudioFormat format, Render render)>;

// Queues a job for the main thread, from any thread.
using OnMain = std::function<void(std::function<void()> job)>;

struct Hooks {
  OpenAudio open_audio;
  OnMain on_main;
};

// Process-wide; either hook may be empty (no sound, no audio ticks).
void install(Hooks hooks);
Hooks installed();

// Whether the calling thread is the process's main thread, the only one that drives players.
bool on_main_thread();

}  // namespace kivra::video::host
