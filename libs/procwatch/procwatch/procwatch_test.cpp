#include "procwatch/procwatch.hpp"

#include <gtest/gtest.h>
