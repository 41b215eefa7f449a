#pragma once
// The capture library's engine behind the host's engine calls: targets resolve on the installed
// desktop, a recording is the library's capture of screen, input and movie, and a finish writes
// the recorded audio and the manifest into the bundle.

#include <memory>

#include "capture_host/engine.hpp"

namespace marvex_capture::capture {
class SharedCaptureTelemetry;
}
namespace marvex_capture::transcribe {
class Transcriber;
}

namespace tavrin::capture_host {

// The host's input into a capture's telemetry through the library's hosted input: the pen's
// forced flags win over what the translator gives.
std::shared_ptr<engine::InputSink> telemetry_input_sink(
    std::shared_ptr<marvex_capture::capture::SharedCaptureTelemetry> telemetry);

// The process's engine over `marvex_capture::capture::Engine`, reporting through `host`; a
// capture's narration goes to `transcriber` (none: the bundle says the app transcribes it).
std::shared_ptr<engine::Starter> library_engine(
    std::shared_ptr<engine::EngineHost> host, std::shared_ptr<marvex_capture::transcribe::Transcriber> transcriber = nullptr);

}  // namespace tavrin::capture_host
