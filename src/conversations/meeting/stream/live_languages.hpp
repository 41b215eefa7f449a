#pragma once
// The live-transcript languages of a recording's two tracks, on their own so that the window's
// list of meetings can carry them without the preview registry.

#include <string>

namespace tavrin::meeting::stream {

struct LiveLanguages {
  std::string microphone_language = "auto";
  bool microphone_live = false;
  std::string system_language = "auto";
  bool system_live = false;
  friend bool operator==(const LiveLanguages&, const LiveLanguages&) = default;

  // Codes trimmed (empty: "auto"); an in-person meeting has no live system track.
  static LiveLanguages normalized(LiveLanguages pair, bool in_person);
  // The pair a recording starts with: the app's transcription language (else `fallback`) on both
  // tracks, and the meeting settings' live-transcript switches.
  static LiveLanguages from_settings(const std::string& fallback, bool in_person);
};

}  // namespace tavrin::meeting::stream
