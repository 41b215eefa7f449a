#include "procwatch/procwatch.hpp"
