#pragma once
// The X11 backing's streams and recording outputs: a grabber thread per source feeding at most
// the configured number of waiting frames to an encoder thread, which hands every frame to the
// stream's handlers and the complete ones to an attached MP4 output (libx264 through libavcodec,
// muxed by libavformat).

#include <platform/x11_screen.hpp>

#include <functional>
#include <set>
#include <span>

#include "capture_core/platform.hpp"
#include "capture_core/time.hpp"

namespace capture_core::platform::x11_backing {

// The output is only made here; its file is created when a stream attaches it. The file is a
// fragmented MP4 while it records (its header first, then a fragment about every second), so that
// a recording cut off by a crash still plays up to its last fragment; once finished it is
// rewritten as a plain MP4 (`rewrite_as_plain_mp4`).
std::shared_ptr<RecordingOutput> mp4_output(const std::filesystem::path& path, OutputDelegate delegate);

// An output of `mp4_output` fed as an attached stream feeds it: `open_output` creates its file
// for pictures of `width` x `height`, `write_picture` encodes one picture shown at `shown` (a
// picture the same as the one before, `changed` false, is left out once one is written),
// `write_sound` adds audio heard since the first picture, and `detach_output` finishes the file
// on a worker, whose end the delegate's `finished` tells.
Result<> open_output(RecordingOutput& output, std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                     std::size_t audio_tracks);
void write_picture(RecordingOutput& output, const ::platform::x11::Grabber::Rows& picture, time::HostTime shown,
                   bool changed);
// Interleaved stereo float samples at 48 kHz for audio track `track`, the first heard at `heard`.
void write_sound(RecordingOutput& output, std::size_t track, std::span<const float> samples, time::HostTime heard);
void detach_output(RecordingOutput& output);

// Rewrites a fragmented MP4 (also one cut off part-way) as a plain MP4 with the same streams and
// every packet that could be read, its video starting with the first picture, through the hidden
// ".<name>.tmp" beside it, renamed over it. A movie that is plain already is left as it is. The
// last packet of a track that came without a duration lasts as long as the one before it, and no
// picture lasts past the latest one shown by more than the shortest time a picture lasted; when the
// recording's end is known, `ends_by` (from the first picture), nothing lasts past it (on a
// still screen the picture before the last may have lasted seconds), and what a track recorded
// from then on is left out. An output told its end (`end_at`) is rewritten so when it finishes.
Result<> rewrite_as_plain_mp4(const std::filesystem::path& movie,
                              std::optional<std::chrono::milliseconds> ends_by = std::nullopt);

// What a grabbed stream reads frame after frame, at most at the configured rate: the pixels (lent
// or in `reuse`'s buffer), whether they changed, and where they lie. A failure ends the stream
// with its text, which the stream's stop callback is told.
using FrameSource = std::function<base::Result<::platform::x11::Grabber::Frame>(
    bool draw_pointer, const std::set<std::uint32_t>& left_out, ::platform::x11::Grab reuse)>;
// Opens the source when the capture starts; its failure fails the start.
using OpenFrameSource = std::function<Result<FrameSource>()>;

// A stream of the frames `open` gives, encoded and handed to the handlers as the X11 grabs are.
Result<std::shared_ptr<Stream>> grabbed_stream(const ContentFilter& filter, const StreamConfig& config,
                                               OpenFrameSource open, StopCallback on_stop);

// A display or region filter records `area` (global pixels) of RandR monitor `filter.target`; a
// window filter records that window.
Result<std::shared_ptr<Stream>> x11_stream(const ContentFilter& filter, const StreamConfig& config, Rect area,
                                           StopCallback on_stop);

}  // namespace capture_core::platform::x11_backing
