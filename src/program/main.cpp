#include "entry/entry.hpp"

int main(int argc, char** argv) { return tavrin::main(argc, argv); }
