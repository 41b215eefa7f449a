#pragma once
// The collection's inside, shared by the engine's own sources only: it names HarfBuzz and
// FreeType, so nothing outside libs/kivra/kivra/text/engine/*.cpp includes it.

#include "kivra/text/engine/engine.hpp"

#include <hb.h>

#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace kivra::text::engine {

struct FontCollection::Impl {
  struct FaceEntry {
    Face face;
    hb_font_t* font = nullptr;  // at the face's own units, the shaper makes sized sub-fonts
  };
  struct Family {
    std::string name;
    std::string key;
    std::vector<const FaceEntry*> faces;
  };
  Impl();
  ~Impl();
  std::optional<FamilyId> find(std::string_view name) const;
  const FaceEntry* query(FamilyId family, float weight, bool italic) const;

  FT_Library library = nullptr;
  std::vector<std::unique_ptr<FaceEntry>> faces;
  std::vector<Family> families;
  std::vector<std::pair<FallbackKey, std::vector<FamilyId>>> fallbacks;
  // The rasteriser's own FreeType face per registered face, opened on first use; freed with the
  // library.
  std::unordered_map<const Face*, FT_Face> raster_faces;
};

}  // namespace kivra::text::engine
