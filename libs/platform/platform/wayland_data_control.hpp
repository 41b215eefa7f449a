#pragma once
// The Wayland clipboard without a focused surface, through the wlroots data-control protocol
// (`zwlr_data_control_manager_v1`, which sway and KWin offer): the selection read in every MIME
// type its owner offers, and set with data this process serves for as long as it holds the
// selection. KDE's `ext_data_control_v1` is not among the protocols Debian 12 carries, so KWin is
// reached through the wlroots one it also offers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::wayland_data_control {

struct Format {
  std::string mime_type;
  std::vector<std::uint8_t> data;
};

// A read waits at most `per_type` for each type and `total` for all; a type that misses its
// deadline or passes `max_bytes` is left out (in `refused`) and the read goes on.
struct ReadLimits {
  std::chrono::milliseconds per_type{500};
  std::chrono::milliseconds total{2000};
  std::size_t max_bytes = std::size_t{64} << 20;
};

struct Selection {
  bool owned = false;  // someone holds the selection
  std::vector<Format> formats;
  std::vector<std::string> refused;
};

class Clipboard {
 public:
  // Called on the connection's thread each time another client asks for one of the types this
  // process serves, with that type.
  using SendSeen = std::function<void(const std::string& mime_type)>;

  // Connects to the session's compositor and binds the first seat's data device. Fails with
  // "could not reach the Wayland clipboard" and why (no compositor, no data-control protocol).
  static base::Result<std::shared_ptr<Clipboard>> open(SendSeen on_send = {});
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // How many times the selection has changed since the connection was made (this process's own
  // changes included), once the compositor has told all changes made so far.
  base::Result<std::int64_t> change_count();
  base::Result<Selection> read(ReadLimits limits = {});
  // Takes the selection with `formats`, each served as given; none clears the selection. Returns
  // once the compositor has made it the selection.
  base::Result<void> own(std::vector<Format> formats);

  struct Connection;

 private:
  explicit Clipboard(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::wayland_data_control
