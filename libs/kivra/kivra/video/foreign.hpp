#pragma once
// Audio the media player cannot read itself: Vorbis or Opus in Ogg, WebM or Matroska. The first
// such track is decoded in memory and written as a 16-bit PCM WAV file, which the player then
// plays. The files live in "kivra-audio", a folder of this user's alone, named "{pid}-{n}.wav";
// a process's first decode removes the files of ours there that are more than a day old.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivra::video::foreign {

struct Wav {
  std::filesystem::path path;
};

// A media file, or an address fetched with the element's headers.
struct MediaSource {
  enum class Kind : std::uint8_t { Path, Url };
  Kind kind = Kind::Path;
  std::string location;
};
using Headers = std::vector<std::pair<std::string, std::string>>;

// Why these headers can't go into a request: a line break would end the header and start
// another the app never set, and a name must be a non-empty token without a colon. None when all
// can be sent. The message names no header, since values may hold tokens.
std::optional<std::string> header_fault(const Headers& headers);

// A WAV, nothing (lenient: the media is not one decoded here, or could not be fetched), or the
// message. Strict loads are for audio whose extension names such a format.
using Loaded = std::variant<std::monostate, Wav, std::string>;
Loaded load(const MediaSource& source, const Headers& headers, bool lenient);

// The WAV of Ogg, WebM or Matroska bytes, or the message; nothing is left behind on failure.
std::variant<Wav, std::string> decode_to_wav(const std::string& bytes);

// The folder the WAVs go in, checked private; "can't write decoded audio: {}" otherwise.
std::variant<std::filesystem::path, std::string> audio_folder();

// Whether the bytes begin as Ogg ("OggS") or Matroska and WebM (the EBML header).
bool looks_foreign(const std::string& bytes);

}  // namespace kivra::video::foreign
