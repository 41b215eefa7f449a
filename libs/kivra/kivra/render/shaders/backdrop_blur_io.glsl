// One pass's level record of the backdrop blur, at a 256-byte slot of the levels buffer.

struct Level {
  vec4 w;       // x: the coarser level's share in an up pass
  vec4 region;  // the blurred region in the source's texture coordinates: min xy, max xy
  vec4 map;     // source coordinates from target coordinates: uv * xy + zw
  vec4 place;   // the pyramid's window origin xy and extent zw, in device pixels
};
