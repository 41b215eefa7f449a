#version 450
// Writes the first two colour targets alike.

layout(location = 0) in vec4 color;
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;

void main() {
  first = color;
  second = color;
}
