#pragma once
// The process watcher: measures this process and turns a series of measurements into warnings.

namespace procwatch {}
