#include "support/dbus_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

#include "support/process.hpp"

extern char** environ;

namespace support {

bool DbusDaemon::available() { return find_program("dbus-daemon").has_value(); }

DbusDaemon::DbusDaemon() {
  const auto socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  // A session-style bus is enough for a stand-in of a system service: any local client may own names.
  write_file(dir_ / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
  const std::string program = find_program("dbus-daemon").value_or("dbus-daemon");
  std::vector<std::string> args = {program, "--nofork", "--config-file=" + (dir_ / "bus.conf").string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start dbus-daemon");
  if (!eventually([&] { return std::filesystem::exists(socket); }, kReadyWait))
    throw std::runtime_error("dbus-daemon did not come up");
}

DbusDaemon::~DbusDaemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace support
