#version 450
#extension GL_GOOGLE_include_directive : require
// The uber shader's plain vertex entry.

#define KFN
#include "common.glsl"
#include "uber_io.glsl"
#include "uber_vs.glsl"

layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 radii;
layout(location = 2) in vec4 fill;
layout(location = 3) in vec4 border;
layout(location = 4) in vec4 params;
layout(location = 5) in vec4 uv;
layout(location = 6) in vec4 clip;
layout(location = 7) in uvec4 fade;

void main() { base_vs(rect, radii, fill, border, params, uv, clip, fade); }
