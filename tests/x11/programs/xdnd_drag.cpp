// Another application dragging files over XDND, scripted: "WINDOW X Y URI..." enters the window
// (through the proxy it names), moves to the root point (X, Y) and a point beside it, drops, and
// prints on standard output what the target answered: "status ACCEPTED ACTION FROM" for each
// position and "finished ACCEPTED ACTION" for the drop (ACTION "-" for none).

#include <cstdio>
#include <string>

#include "support/xdnd_source.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: xdnd_drag WINDOW X Y URI...\n");
    return 1;
  }
  const unsigned long window = std::stoul(argv[1], nullptr, 0);
  const int x = std::stoi(argv[2]);
  const int y = std::stoi(argv[3]);
  std::string list;
  for (int i = 4; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
  x11test::XdndSource source({{"text/uri-list", list}});
  if (!source.ok()) return 2;
  const auto said = [](const char* what, const x11test::XdndSource::Answer& a, bool from) {
    if (!a.came) {
      std::printf("%s none\n", what);
    } else if (from) {
      std::printf("%s %d %s 0x%lx\n", what, a.accepted ? 1 : 0, a.action.empty() ? "-" : a.action.c_str(), a.from);
    } else {
      std::printf("%s %d %s\n", what, a.accepted ? 1 : 0, a.action.empty() ? "-" : a.action.c_str());
    }
    std::fflush(stdout);
  };
  source.enter(window);
  said("status", source.position(window, x, y), true);
  said("status", source.position(window, x + 5, y + 3), true);
  said("finished", source.drop(window), false);
  return 0;
}
