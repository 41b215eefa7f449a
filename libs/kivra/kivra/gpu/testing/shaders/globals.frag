#version 450

layout(set = 0, binding = 0) uniform Globals {
  vec4 viewport;
} g;
layout(set = 2, binding = 0) uniform Extra {
  vec4 scale;
} extra;
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 target;

void main() { target = color * g.viewport.z * extra.scale; }
