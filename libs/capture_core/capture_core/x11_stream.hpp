#pragma once
// The X11 backing's streams and recording outputs: a grabber thread per source feeding at most
// the configured number of waiting frames to an encoder thread, which hands every frame to the
// stream's handlers and the complete ones to an attached MP4 output (libx264 through libavcodec,
// muxed by libavformat).

#include "capture_core/platform.hpp"

namespace capture_core::platform::x11_backing {

// The output is only made here; its file is created when a stream attaches it. The file is a
// fragmented MP4 while it records (its header first, then a fragment about every second), so that
// a recording cut off by a crash still plays up to its last fragment; once finished it is
// rewritten as a plain MP4 (`rewrite_as_plain_mp4`).
std::shared_ptr<RecordingOutput> mp4_output(const std::filesystem::path& path, OutputDelegate delegate);

// Rewrites a fragmented MP4 (also one cut off part-way) as a plain MP4 with the same streams and
// every packet that could be read, through the hidden ".<name>.tmp" beside it, renamed over it.
Result<> rewrite_as_plain_mp4(const std::filesystem::path& movie);

// A display or region filter records `area` (global pixels) of RandR monitor `filter.target`; a
// window filter records that window.
Result<std::shared_ptr<Stream>> x11_stream(const ContentFilter& filter, const StreamConfig& config, Rect area,
                                           StopCallback on_stop);

}  // namespace capture_core::platform::x11_backing
