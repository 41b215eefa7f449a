#pragma once
// The adapter's backend on Linux: the window's tree, mirrored, exported over AT-SPI2.

#include <memory>

#include "kivra/window/a11y_adapter.hpp"

namespace kivra::a11y::atspi {

// None when the desktop has no accessibility service to register with.
std::unique_ptr<Backend> backend(const View& view, std::shared_ptr<Shared> shared);

// The AT-SPI role of a role (AtspiRole's number).
std::uint32_t role_number(Role role);

}  // namespace kivra::a11y::atspi
