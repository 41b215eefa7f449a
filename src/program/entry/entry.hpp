#pragma once

namespace tavrin {
// The process entry: chooses the run mode and returns the exit status.
int main(int argc, char** argv);
}  // namespace tavrin
