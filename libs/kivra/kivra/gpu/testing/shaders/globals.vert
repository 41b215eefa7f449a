#version 450
// Reads group 0 binding 0 in the vertex stage; globals.frag reads the same binding.

layout(set = 0, binding = 0) uniform Globals {
  vec4 viewport;
} g;
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 tint;
layout(location = 0) out vec4 color;

void main() {
  gl_Position = vec4(position / g.viewport.xy, 0.0, 1.0);
  color = tint;
}
