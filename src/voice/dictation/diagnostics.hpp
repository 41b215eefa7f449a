#pragma once
// Keeping the audio of the latest dictations as WAV files for diagnosis, the discarded ones too,
// when TAVRIN_RETAIN_DICTATION_AUDIO asks for it. Never disturbs a dictation.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::dictation::diagnostics {

// How many files to keep, from the variable's text; none when retention is off.
std::optional<std::size_t> retention_count(std::optional<std::string_view> value);
void retain(std::span<const float> samples, bool near_silent);
base::Result<void> keep_newest(const std::filesystem::path& folder, std::size_t count);

}  // namespace tavrin::dictation::diagnostics
