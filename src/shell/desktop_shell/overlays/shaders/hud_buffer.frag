#version 450
#extension GL_GOOGLE_include_directive : require
// The HUD's fragment stage with its uniforms in a uniform buffer at set 0, binding 0.

#define DOT_UNIFORM_BINDING layout(set = 0, binding = 0) uniform
#include "hud.glsl"
