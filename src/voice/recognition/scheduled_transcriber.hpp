#pragma once
// Dictation jobs on the process's cloud transcription scheduler: each recording's request starts
// at hand-off on a thread of its own, for the transcription language of that moment, with a
// deadline that grows with the audio.

#include <memory>

#include "dictation/handoff.hpp"
#include "tavrin/scheduler.hpp"

namespace tavrin::recognition {

std::shared_ptr<dictation::Transcriber> scheduled_transcriber(std::shared_ptr<tavrin::scheduler::Scheduler> scheduler);

}  // namespace tavrin::recognition
