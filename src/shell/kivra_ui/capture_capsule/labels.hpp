#pragma once
// The size texts the capsules, the meeting pages and the status item share.

#include <cstdint>
#include <string>

namespace tavrin::kivra_ui::capture_capsule {

// "{} MB" with the whole megabytes (decimal, rounded down).
std::string megabytes_label(std::uint64_t bytes);
// Megabytes below 999.5 MB, then "{} GB" and from 999.5 GB "{} TB", with one decimal in the
// interface language's form.
std::string size_label(std::uint64_t bytes);
// "Low disk space: {} left. Recording stops at 500 MB." with the size label of `free_bytes`.
std::string low_disk_notice(std::uint64_t free_bytes);

}  // namespace tavrin::kivra_ui::capture_capsule
