// The desktop compositor's one uniform block (64 bytes), the window or mask being drawn.
layout(set = 0, binding = 0, std140) uniform W {
  vec2 origin;         // the window's top-left corner, output pixels
  vec2 size;           // the window's pixel size
  vec2 out_size;       // the output's pixel size
  vec2 shadow_offset;  // output pixels
  vec2 mask_size;      // mask texels
  float radius;        // corner radius, pixels
  float pad;           // room around the window in the masks, pixels
  float sigma;         // blur deviation, mask texels
  float opacity;       // shadow opacity
  vec2 unused;
} w;

// One mask texel covers DOWN x DOWN window pixels.
const float DOWN = 4.0;
