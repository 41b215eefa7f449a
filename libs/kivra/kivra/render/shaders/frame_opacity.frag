#version 450
// Scales a premultiplied frame: the blend keeps the target's colour times (1 - source colour) and
// its alpha times (1 - source alpha), so the source is one minus each factor.

layout(push_constant) uniform Factors {
  float colour;
  float alpha;
} factors;
layout(location = 0) out vec4 target;

void main() {
  const float c = 1.0 - clamp(factors.colour, 0.0, 1.0);
  target = vec4(c, c, c, 1.0 - clamp(factors.alpha, 0.0, 1.0));
}
