#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Premultiplied composition to straight alpha: colour divided by alpha, transparent black where
// alpha is 0 (whatever the colour channels hold there).

layout(set = 0, binding = 0) uniform texture2D source;
layout(location = 0) out vec4 target;

void main() {
  const vec4 c = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
  target = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
}
