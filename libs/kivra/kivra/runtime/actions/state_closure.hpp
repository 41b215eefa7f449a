#pragma once
// The closure another thread queues over a window's state, on its own: what holds or queues one
// (the app's handle, the shell's start-up) needs none of the runtime that runs it, whose headers
// are about half a gigabyte of every compile that includes them.

#include <functional>

// GCC 12's move_only_function needs its parameters' types complete wherever it is instantiated.
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"

namespace kivra::runtime {

// A closure over the window's state; answers whether the state changed.
using StateClosure = std::move_only_function<bool(states::States&, el::tx::Tx&)>;

}  // namespace kivra::runtime
