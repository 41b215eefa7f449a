#version 450
#extension GL_GOOGLE_include_directive : require
// The uber shader's springs entry: each instance moves by its spring node's x and y tracks and
// fades by its opacity track, evaluated at the time the globals carry; clips stay where they are.

#define KFN
#include "common.glsl"
#include "uber_io.glsl"
#include "uber_vs.glsl"

struct SpringNode {
  SpringTrack x;
  SpringTrack y;
  SpringTrack opacity;
};
layout(set = 1, binding = 0, std430) readonly buffer Nodes {
  SpringNode nodes[];
};
layout(set = 1, binding = 1, std430) readonly buffer Ids {
  uint ids[];
};

layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 radii;
layout(location = 2) in vec4 fill;
layout(location = 3) in vec4 border;
layout(location = 4) in vec4 params;
layout(location = 5) in vec4 uv;
layout(location = 6) in vec4 clip;
layout(location = 7) in uvec4 fade;

void main() {
  SpringNode node = nodes[ids[gl_InstanceIndex]];
  vec2 offset = vec2(spring_sample(node.x, g.clock).x, spring_sample(node.y, g.clock).x);
  float alpha = clamp(spring_sample(node.opacity, g.clock).x, 0.0, 1.0);
  float kind = params.y;
  vec4 moved_radii = radii;
  vec4 moved_uv = uv;
  vec4 faded_uv = uv;
  if (kind > 3.5 && kind < 4.5) faded_uv = uv * alpha;
  if (kind > 4.5 && kind < 6.5) moved_radii = radii + vec4(offset, offset);
  if (kind > 5.5 && kind < 6.5) moved_uv = vec4(uv.xy + offset, uv.zw);
  vec4 final_uv = kind > 5.5 && kind < 6.5 ? moved_uv : faded_uv;
  base_vs(vec4(rect.xy + offset, rect.zw), moved_radii, fill * alpha, border * alpha, params, final_uv, clip, fade);
}
