#pragma once
// The kept recordings of history entries: "history-audio/ID.wav", 16 kHz mono 16-bit PCM.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/report.hpp"
#include "history/document.hpp"

namespace tavrin::history {

// Writes the samples as ID.wav through ID.wav.tmp, synced before the rename and the folder synced
// after it; the folder is made 0700 and the file 0600. Returns the size of the finished file.
base::Result<std::uint64_t> keep_recording(const std::filesystem::path& audio_dir, std::uint64_t id,
                                           std::span<const float> samples);

// The 16-bit value a sample is stored as: clamped to -1..1, scaled by 32,767, rounded half away
// from zero; NaN gives 0.
std::int16_t pcm16(float sample);

namespace recordings {

// Deletes the recordings that no entry claims, leaving those of ids not yet given out (a
// dictation being recorded) and every file whose name is not ours.
void sweep(const std::filesystem::path& audio_dir, std::uint64_t next_id, const std::vector<HistoryEntry>& entries);

}  // namespace recordings
}  // namespace tavrin::history
