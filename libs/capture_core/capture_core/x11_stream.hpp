#pragma once
// The X11 backing's streams and recording outputs: a grabber thread per source feeding at most
// the configured number of waiting frames to an encoder thread, which hands every frame to the
// stream's handlers and the complete ones to an attached MP4 output (libx264 through libavcodec,
// muxed by libavformat).

#include "capture_core/platform.hpp"

namespace capture_core::platform::x11_backing {

// The output is only made here; its file is created when a stream attaches it.
std::shared_ptr<RecordingOutput> mp4_output(const std::filesystem::path& path, OutputDelegate delegate);

// A display or region filter records `area` (global pixels) of RandR monitor `filter.target`; a
// window filter records that window.
Result<std::shared_ptr<Stream>> x11_stream(const ContentFilter& filter, const StreamConfig& config, Rect area,
                                           StopCallback on_stop);

}  // namespace capture_core::platform::x11_backing
