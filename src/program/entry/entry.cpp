#include "entry/entry.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/panic.hpp"
#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "control/cli/language.hpp"
#include "desktop/i18n.hpp"
#include "local_api/command_line_link.hpp"

#ifdef TAVRIN_MODES_LINKED
// The run modes linked into the executable (the sanitizer builds).
extern "C" int tavrin_run_mode(int argc, char** argv);
#else
// Where the build put the run modes' module: the fallback for a copy of the executable that has
// no module beside it (written by src/CMakeLists.txt).
extern const char* const tavrin_modes_built_path;
#endif

namespace tavrin {

namespace {


#ifndef TAVRIN_MODES_LINKED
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

// The run modes, the window's tooling and the control subcommands that read or write this side's
// data live in a module of their own, so that the other subcommands load none of the graphics,
// sound, codec, network and text-shaping libraries these link. The module reads the command line
// again and runs it as a process of its own would.
int run_mode_from_module(int argc, char** argv) {
  const auto path = modes_module_path();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return report_module_failure(path, ::dlerror());
  auto* entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(module, kModesEntry));
  if (entry == nullptr) return report_module_failure(path, ::dlerror());
  // Never closed: the mode's threads and exit handlers run the module's code to the end.
  return entry(argc, argv);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  base::install_error_report_hook();
  // Help and usage errors are composed while parsing, so the language is chosen first.
  control::cli::set_command_line_language();
  auto cli = control::cli::read_command_line(std::vector<std::string>(argv, argv + argc));
  if (!cli) control::cli::exit_with(cli.error());
  // Control subcommands run without logging, lock or interrupt handler, and exit with their code.
  // Those that only talk to the running app run here; the rest go to the module with the modes.
  if (cli->command_ && !cli->command_->is_run_mode()) {
    if (auto code = control::cli::dispatch_beside_app(*cli->command_, local_api::command_line_link()))
      control::cli::exit_with_code(*code);
  }
#ifdef TAVRIN_MODES_LINKED
  return tavrin_run_mode(argc, argv);
#else
  return run_mode_from_module(argc, argv);
#endif
}

}  // namespace tavrin
