#include "support/dbus_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/fd.hpp"
#include "base/process.hpp"
#include "support/process.hpp"

namespace support {

namespace {

// The socket file appears when the daemon binds it, a moment before it listens: a client that
// connects in between is refused (seen on a loaded machine). Ready is when a connection is taken.
bool accepts_connections(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

bool DbusDaemon::available() { return find_program("dbus-daemon").has_value(); }

DbusDaemon::DbusDaemon(bool admit_anonymous) {
  const auto socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  // A session-style bus is enough for a stand-in of a system service: any local client may own names.
  write_file(dir_ / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>" +
             (admit_anonymous ? "<auth>ANONYMOUS</auth><allow_anonymous/>" : "") +
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
  const std::string program = find_program("dbus-daemon").value_or("dbus-daemon");
  auto started = base::process::start({program, "--nofork", "--config-file=" + (dir_ / "bus.conf").string()});
  if (!started) throw std::runtime_error("could not start dbus-daemon");
  pid_ = started->pid();
  if (!eventually([&] { return accepts_connections(socket); }, kReadyWait))
    throw std::runtime_error("dbus-daemon did not come up");
}

DbusDaemon::~DbusDaemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace support
