#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Element and text flights.
struct Flight {
  // The flying nodes, one entry each, in launch order.
  std::vector<flights::Flight> flights;

  // Text in flight, in launch order, and the launches the next commit places: an element's name
  // and the text origin (points) it flies from.
  std::vector<flight::TextFlight> text_flights;
  // The launches the next commit starts, and the launched elements in flight.
  flights::Launches launches;

  std::vector<types::NodeId> landed_now;  // this commit's landed flights
  bool flights_in_air = false;            // some flight has more than a quarter pixel to go
  bool flight_ended = false;              // a flight ended in this commit
  std::vector<types::NodeId> returning;   // new nodes that were leaving when the commit began

  // The blank inherited records a second commit before a paint hands the planner (the last
  // paint's are kept with its memoised subtrees').
  std::vector<types::Inh> painted_inherited;
};

}  // namespace kivra::runtime::records
