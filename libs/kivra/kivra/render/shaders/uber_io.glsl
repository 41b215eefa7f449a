// The uber shader's bindings and the instance fields its two stages share.

layout(set = 0, binding = 0) uniform Globals {
  vec2 viewport;
  vec2 clock;
  vec4 flags;
} g;
layout(set = 0, binding = 1) uniform texture2D atlas;
layout(set = 0, binding = 2) uniform texture2D images;
layout(set = 0, binding = 3) uniform Projection {
  vec4 origin_size;
} projection;
