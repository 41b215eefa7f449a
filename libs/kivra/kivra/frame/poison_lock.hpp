#pragma once
// Kivra's name for the poisoning lock of its shared records (base's, so that every layer, the
// overlay handle's among them, guards its records with the same type).

#include "base/poison_lock.hpp"

namespace kivra {
using PoisonLock = base::PoisonLock;
}  // namespace kivra
