#version 450
// Instanced quads for the GPU tests: instance 0 fills the left half of the target with the push
// constant's colour, instance 1 the right half with a colour the MODE constant picks.

layout(constant_id = 0) const int MODE = 0;
layout(push_constant) uniform Push {
  vec4 color;
} push;

layout(location = 0) out vec4 color;

void main() {
  vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  float left = gl_InstanceIndex == 0 ? -1.0 : 0.0;
  gl_Position = vec4(left + corner.x, -1.0 + 2.0 * corner.y, 0.0, 1.0);
  if (gl_InstanceIndex == 0) {
    color = push.color;
  } else {
    color = MODE == 1 ? vec4(0.0, 128.0 / 255.0, 0.0, 128.0 / 255.0) : vec4(1.0);
  }
}
