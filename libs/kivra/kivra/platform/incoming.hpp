#pragma once
// The app's per-user incoming socket: a second launch of the app (and, later, a link handed to it)
// reaches the running copy over a Unix socket that only the same user can reach. Each connection
// carries one line; "reopen" asks the running app to show itself, "url <link>" hands it a link.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace kivra::platform::incoming {

// The longest line a connection may carry, line feed included; a longer one closes it unread.
inline constexpr std::size_t MAX_LINE = 8 * 1024;

enum class Message : std::uint8_t { reopen };

// Where the socket of `app_id` lives: "$XDG_RUNTIME_DIR/kivra-<app id>.sock", else that name in
// the folder "kivra-<uid>" of the temporary folder.
std::filesystem::path socket_path(std::string_view app_id);

struct Options {
  // The uid of the peer of an accepted connection (SO_PEERCRED); a seam for tests that fake
  // another user. None refuses the peer.
  std::function<std::optional<uid_t>(int fd)> peer_uid;
  // Called on the listener's thread with the link of each "url" line.
  std::function<void(std::string link)> url;
};

// Listens on the socket until it is dropped, on the thread "kivra-incoming". A leftover socket
// file that nobody answers is replaced; a folder another user can reach is refused.
class Listener {
 public:
  static base::Result<Listener> open(std::string_view app_id, std::function<void(Message)> received,
                                     Options options = {});
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  const std::filesystem::path& path() const;

 private:
  struct State;
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends "reopen" to the running copy. Fails when no copy listens.
base::Result<void> send_reopen(std::string_view app_id);
// Hands the running copy a link. Fails when no copy listens, and for a link that holds a line
// break or does not fit in one line.
base::Result<void> send_url(std::string_view app_id, std::string_view link);

}  // namespace kivra::platform::incoming
