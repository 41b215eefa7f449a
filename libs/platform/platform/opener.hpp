#pragma once
// The program that opens a path or an address in the user's default application.

#include <string>

namespace platform::opener {

// By absolute path: a program of that name earlier in PATH must not be the one that runs.
inline constexpr const char* DEFAULT_PROGRAM = "/usr/bin/xdg-open";

// The opener's path: DEFAULT_PROGRAM unless a test stood a stub in.
std::string program();

// Stands `stub` in for the opener while it lives, for tests.
class ScopedProgram {
 public:
  explicit ScopedProgram(std::string stub);
  ~ScopedProgram();
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;

 private:
  std::string previous_;
};

}  // namespace platform::opener
