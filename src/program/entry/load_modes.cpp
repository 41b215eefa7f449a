// The run modes' module, loaded when the command line needs it.

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "desktop/i18n.hpp"
#include "entry/entry.hpp"

// Where the build put the run modes' module: the fallback for a copy of the executable that has
// no module beside it (written by src/CMakeLists.txt).
extern const char* const tavrin_modes_built_path;

namespace tavrin {

namespace {

constexpr const char* kModesModule = "libtavrin_modes.so";
constexpr const char* kModesEntry = "tavrin_run_mode";

// The run modes' module: the one beside the running executable (the kernel's path, a link
// resolved), else the one the build made.
std::filesystem::path modes_module_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = self.parent_path() / kModesModule;
    if (std::filesystem::exists(beside, error)) return beside;
  }
  return tavrin_modes_built_path;
}

int report_module_failure(const std::filesystem::path& path, const char* reason) {
  std::fprintf(stderr, "Error: %s\n",
               desktop::i18n::translate_named("couldn't load {path}: {reason}",
                                              {{"path", path.string()}, {"reason", reason != nullptr ? reason : ""}})
                   .c_str());
  return 1;
}

}  // namespace

// The run modes, the window's tooling and the control subcommands that write this side's data or
// serve it live in a module of their own, so that the other subcommands load none of the
// graphics, sound, codec, network and text-shaping libraries these link. The module reads the command line
// again and runs it as a process of its own would.
int run_in_modes(int argc, char** argv) {
  const auto path = modes_module_path();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return report_module_failure(path, ::dlerror());
  auto* entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(module, kModesEntry));
  if (entry == nullptr) return report_module_failure(path, ::dlerror());
  // Never closed: the mode's threads and exit handlers run the module's code to the end.
  return entry(argc, argv);
}

}  // namespace tavrin
