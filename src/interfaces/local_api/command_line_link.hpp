#pragma once
// The link the command line reaches the running app through: the discovery record in the app
// data folder and the "/control" endpoint it names.

#include "control/cli/app_link.hpp"

namespace tavrin::local_api {

control::cli::AppLink command_line_link();

}  // namespace tavrin::local_api
