#version 450
// Writes the second colour target only.

layout(location = 0) in vec4 color;
layout(location = 1) out vec4 target;

void main() { target = color; }
