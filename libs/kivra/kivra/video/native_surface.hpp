#pragma once
// The surface a media element shows its player's frames in lives with the renderer that draws it.

#include "kivra/native_surface/native_surface.hpp"
