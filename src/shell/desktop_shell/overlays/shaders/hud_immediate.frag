#version 450
#extension GL_GOOGLE_include_directive : require
// The HUD's fragment stage with its uniforms as push constants, for devices that allow 208 bytes.

#define DOT_UNIFORM_BINDING layout(push_constant) uniform
#include "hud.glsl"
