#pragma once
// The speech detector's two ONNX models, generated at build time by make_silero_models and
// compiled into the executable.

#include <cstddef>
#include <span>

namespace tavrin::transcription::silero {

std::span<const std::byte> embedded_encoder();
std::span<const std::byte> embedded_decoder();

}  // namespace tavrin::transcription::silero
