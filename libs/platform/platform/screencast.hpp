#pragma once
// The desktop portal's ScreenCast interface (org.freedesktop.portal.ScreenCast): a session that
// asks the desktop (and through it the user) for a monitor or a window, and hands back the
// PipeWire remote and node that carry its pictures. The session stays open while the pictures are
// read: closing it ends the stream.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/fd.hpp"

namespace platform::screencast {

enum class SourceType : std::uint32_t { monitor = 1, window = 2 };

struct Ask {
  SourceType source = SourceType::monitor;
  // The pointer as metadata beside the pictures where the portal offers it, so that the capture
  // keeps its own pointer log; else drawn into the pictures.
  bool cursor_metadata = true;
  // The token an earlier grant gave: the desktop may then grant again without asking.
  std::string restore_token;
  // Polled while the desktop asks the user: true gives the wait up.
  std::function<bool()> stopped;
};

struct Granted {
  base::Fd remote;     // the PipeWire remote (OpenPipeWireRemote), close-on-exec
  std::uint32_t node = 0;
  std::optional<std::int32_t> x, y;        // the stream's position, where the portal gives it
  std::optional<std::int32_t> width, height;
  bool cursor_metadata = false;  // the pointer comes as metadata
  std::string restore_token;     // the token for the next session, empty when none was given
};

struct Failure {
  // refused: the user (or the desktop) said no; unavailable: no portal with ScreenCast answers;
  // failed: any other end.
  enum class Kind { refused, unavailable, failed } kind = Kind::failed;
  std::string text;  // in plain words, for the log
};

class Session {
 public:
  // Creates the session, selects the source, starts it (the desktop's consent) and opens the
  // PipeWire remote, on a bus connection of the session's own that it keeps.
  static std::expected<std::unique_ptr<Session>, Failure> start(const Ask& ask);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Granted& granted();

  struct State;

 private:
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::screencast
