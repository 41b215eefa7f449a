#pragma once
// The app layer's name for Kivra's poisoning lock.

#include "kivra/frame/poison_lock.hpp"

namespace kivra::app {
using PoisonLock = kivra::PoisonLock;
}  // namespace kivra::app
