#pragma once
// A window specification: what the app's build step returns for each window, and from which the
// event loop builds the window's host.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/window/any_host.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::desktop {
class DeskHost;
// Frees a desktop-run host where its type is known (the app layer).
struct DeskHostDeleter {
  void operator()(DeskHost* host) const;
};
using DeskHostPtr = std::unique_ptr<DeskHost, DeskHostDeleter>;
}  // namespace kivra::desktop

namespace kivra::windows {

// What a specification's build receives.
struct HostContext {
  windows::RunOptions config;
  window::WakeProxy proxy;
  std::size_t slot = 0;
  window::SharedCell cell;
  bool initial = false;
  // Hosts the new host registers for late binding (overlays); the loop binds and opens them.
  std::vector<std::unique_ptr<window::AnyHost>>* late = nullptr;
};

class AnyWindowSpec {
 public:
  virtual ~AnyWindowSpec() = default;
  virtual std::string key() const = 0;
  // Moves the further specifications out.
  virtual std::vector<std::unique_ptr<AnyWindowSpec>> children() = 0;
  // A secondary window takes no --scene or --size meant for the initial one.
  virtual bool secondary() const { return false; }
  virtual std::unique_ptr<window::AnyHost> build(HostContext context) = 0;
  // The tooling options this window runs with: those of its own argument list when it has one,
  // else the ones given.
  virtual RunOptions tooling_options(const RunOptions& given) const { return given; }
  // The window's own headless run at the display's scale; false when it has none, and the
  // tooling's runner takes it.
  virtual bool run_headless(const RunOptions& options, float scale) {
    (void)options;
    (void)scale;
    return false;
  }
  // The window's host in the tooling's desktop run, which opens no native window; none for a
  // specification that has none. `addressed`: the run's options name this window.
  virtual desktop::DeskHostPtr desk_host(const RunOptions& options, bool addressed, float scale) {
    (void)options;
    (void)addressed;
    (void)scale;
    return {};
  }
};

using SpecList = std::vector<std::unique_ptr<AnyWindowSpec>>;

// Depth first: each specification before its children.
SpecList flatten_specs(SpecList specs);

// "empty or duplicate window key: {}" for the first key that is empty or seen before.
std::optional<std::string> check_window_keys(const SpecList& specs);

}  // namespace kivra::windows
