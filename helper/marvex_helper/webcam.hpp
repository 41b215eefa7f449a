#pragma once
// "webcam [--every MS] [--max-edge N]": camera frames as records on standard output, each its
// width and height (u32, little-endian) and then its RGB rows, until standard input ends, a
// SIGTERM or SIGINT comes, or the reader goes away; then exit code 0. No camera: exit code 4
// ("camera-unavailable"); every camera refusing this user: exit code 2
// ("camera-permission-denied"). Linux never leaves camera access undecided, so the code 3 of a
// system that asks never occurs.
//
// MARVEX_WEBCAM_DEVICE names another input, for tests: a device, or a movie file that plays at
// its own rate, again from its start at its end.

#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

int webcam(const Arguments& arguments);

}  // namespace marvex_helper
