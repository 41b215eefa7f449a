#version 450
#extension GL_GOOGLE_include_directive : require
// A video node's quad: four vertices over the node's rectangle.

#include "video_io.glsl"

void main() {
  vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  vec2 p = u.node.xy + corner * u.node.zw;
  vec2 local = p - u.viewport.zw;
  gl_Position = vec4(local.x / u.viewport.x * 2.0 - 1.0, local.y / u.viewport.y * 2.0 - 1.0, 0.0, 1.0);
}
