#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// What tooling reads of the window: the event log, the playground, the interaction tracker and
// traces.
struct Tooling {
  // The animated tracks seen since the tooling asked for them (a run writing its tree): each
  // (node path, property, running) once, in ascending order; none while nobody asked.
  std::optional<std::set<std::tuple<std::string, std::string, bool>>> animated_seen;

  Rc<rewind::Rewind> rewind_tape;

  // The paint probe's node numbers, per node index, when a recorder gave them.
  std::optional<std::vector<std::uint32_t>> node_numbers;

  // The commit's warnings (a duplicate matched id), kept only while tooling asks for them.
  std::optional<std::vector<std::string>> warnings;

  // --- Tooling.
  std::vector<std::string> event_log;
  bool event_logging = false;
  std::unique_ptr<playground::Playground> playground;
  // The interaction tracker; none while interaction tracing is off for this window.
  std::shared_ptr<action_tracker::ActionTracker> tracker;
};

}  // namespace kivra::runtime::records
