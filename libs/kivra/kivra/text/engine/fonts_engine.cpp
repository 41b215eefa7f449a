// Font data, faces and the collection: FreeType reads the faces' names and OS/2 records,
// HarfBuzz holds the faces the shaper uses.
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/engine/engine_faces.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <unicode/uloc.h>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "kivra/gpu/process_state.hpp"

namespace kivra::text::engine {

std::atomic<std::uint64_t> next_blob_id{1};

std::atomic<std::size_t> live_mappings{0};

namespace {

class StaticBlob final : public Blob {
 public:
  explicit StaticBlob(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::span<const std::byte> bytes() const override { return bytes_; }

 private:
  std::span<const std::byte> bytes_;
};

class MappedBlob final : public Blob {
 public:
  MappedBlob(void* address, std::size_t length) : address_(address), length_(length) {
    live_mappings.fetch_add(1);
  }
  ~MappedBlob() override {
    ::munmap(address_, length_);
    live_mappings.fetch_sub(1);
  }
  std::span<const std::byte> bytes() const override {
    return {static_cast<const std::byte*>(address_), length_};
  }
  void release_pages() const override { (void)::madvise(address_, length_, MADV_DONTNEED); }

 private:
  void* address_;
  std::size_t length_;
};

std::string lower(std::string_view text) { return base::unicode::ascii_lower(text); }

// The family as the 'name' table gives it in English: the typographic family where there is one,
// so "Inter Medium" files join "Inter".
std::string family_of(FT_Face face) {
  std::string fallback = face->family_name ? face->family_name : "";
  for (FT_UShort wanted : {FT_UShort{TT_NAME_ID_TYPOGRAPHIC_FAMILY}, FT_UShort{TT_NAME_ID_FONT_FAMILY}}) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName name{};
      if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != wanted) continue;
      if (name.platform_id != TT_PLATFORM_MICROSOFT || name.language_id != 0x409) continue;
      std::string out;
      // UTF-16BE; names outside the Basic Multilingual Plane do not occur in family names.
      for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
        const unsigned unit = (unsigned(name.string[k]) << 8) | name.string[k + 1];
        if (unit < 0x80) {
          out += static_cast<char>(unit);
        } else if (unit < 0x800) {
          out += static_cast<char>(0xC0 | (unit >> 6));
          out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (unit >> 12));
          out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (unit & 0x3F));
        }
      }
      if (!out.empty()) return out;
    }
  }
  return fallback;
}

// What FreeType reads of a blob's faces: their count, and each face's family and style.
struct FaceInfo {
  std::string family;
  float weight = 400.0f;
  bool italic = false;
};
struct BlobFaces {
  std::weak_ptr<const Blob> blob;
  std::vector<FaceInfo> faces;
};

// FreeType's opens of a face to read it, over the process.
std::atomic<std::size_t>& faces_opened() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// The faces of `blob` as FreeType reads them; none when the data does not parse.
std::optional<std::vector<FaceInfo>> read_faces(FT_Library library, const Blob& blob) {
  const auto bytes = blob.bytes();
  const auto* data = reinterpret_cast<const FT_Byte*>(bytes.data());
  const auto size = static_cast<FT_Long>(bytes.size());
  FT_Face probe = nullptr;
  faces_opened().fetch_add(1, std::memory_order_relaxed);
  if (FT_New_Memory_Face(library, data, size, -1, &probe) != 0) return std::nullopt;
  const FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  std::vector<FaceInfo> faces(static_cast<std::size_t>(std::max<FT_Long>(count, 0)));
  for (FT_Long index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    faces_opened().fetch_add(1, std::memory_order_relaxed);
    if (FT_New_Memory_Face(library, data, size, index, &face) != 0) continue;
    FaceInfo& info = faces[static_cast<std::size_t>(index)];
    info.family = family_of(face);
    info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700.0f : 400.0f;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) {
      info.weight = os2->usWeightClass;
    }
    info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    FT_Done_Face(face);
  }
  return faces;
}

// The faces of a blob, read once for the process: every window and overlay registers the same
// mapped system fonts, and reading a collection file's names face by face is most of the cost of
// a text system. Entries go with their blob.
std::optional<std::vector<FaceInfo>> faces_of(FT_Library library, const std::shared_ptr<const Blob>& blob) {
  static std::mutex mutex;
  static std::unordered_map<std::uint64_t, BlobFaces> known;
  {
    std::lock_guard guard(mutex);
    if (const auto found = known.find(blob->id()); found != known.end()) return found->second.faces;
  }
  auto read = read_faces(library, *blob);
  blob->release_pages();
  if (!read) return std::nullopt;
  std::lock_guard guard(mutex);
  std::erase_if(known, [](const auto& entry) { return entry.second.blob.expired(); });
  known[blob->id()] = BlobFaces{blob, *read};
  return read;
}

}  // namespace

Blob::Blob() : id_(next_blob_id.fetch_add(1)) {}

std::size_t FontCollection::faces_opened() { return engine::faces_opened().load(std::memory_order_relaxed); }

std::shared_ptr<const Blob> static_blob(std::span<const std::byte> bytes) {
  return std::make_shared<StaticBlob>(bytes);
}

std::shared_ptr<const Blob> map_file(const std::string& path) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::weak_ptr<const Blob>> mapped;
  std::lock_guard guard(mutex);
  if (auto existing = mapped[path].lock()) return existing;
  std::shared_ptr<const Blob> blob;
  {
    const auto fd = base::file::open(path, O_RDONLY);
    if (!fd) return nullptr;
    // The mapping outlives the descriptor.
    struct stat info{};
    if (::fstat(fd->get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      const auto length = static_cast<std::size_t>(info.st_size);
      void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd->get(), 0);
      if (address != MAP_FAILED) blob = std::make_shared<MappedBlob>(address, length);
    }
  }
  if (blob) mapped[path] = blob;
  return blob;
}

std::size_t mapped_files() { return live_mappings.load(); }

FontCollection::Impl::Impl() { FT_Init_FreeType(&library); }

FontCollection::Impl::~Impl() {
  for (auto& face : faces) hb_font_destroy(face->font);
  FT_Done_FreeType(library);
}

std::optional<FamilyId> FontCollection::Impl::find(std::string_view name) const {
  const std::string key = lower(name);
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (families[i].key == key) return static_cast<FamilyId>(i);
  }
  return std::nullopt;
}

FontCollection::FontCollection() : impl_(std::make_shared<Impl>()) {}
FontCollection::~FontCollection() = default;
FontCollection::FontCollection(FontCollection&&) noexcept = default;
FontCollection& FontCollection::operator=(FontCollection&&) noexcept = default;

std::vector<FamilyId> FontCollection::register_blob(std::shared_ptr<const Blob> blob) {
  std::vector<FamilyId> added;
  if (!blob) return added;
  Impl& in = *impl_;
  const auto bytes = blob->bytes();
  const auto faces = faces_of(in.library, blob);
  if (!faces) return added;
  const auto count = static_cast<FT_Long>(faces->size());
  hb_blob_t* hb_blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                      nullptr, nullptr);
  for (FT_Long index = 0; index < count; ++index) {
    const FaceInfo& info = (*faces)[static_cast<std::size_t>(index)];
    const std::string& name = info.family;
    const float weight = info.weight;
    const bool italic = info.italic;
    if (name.empty()) continue;
    FamilyId family = 0;
    if (auto existing = in.find(name)) {
      family = *existing;
    } else {
      family = static_cast<FamilyId>(in.families.size());
      in.families.push_back({.name = name, .key = lower(name), .faces = {}});
      added.push_back(family);
    }
    hb_face_t* hb_face = hb_face_create(hb_blob, static_cast<unsigned>(index));
    auto entry = std::make_unique<Impl::FaceEntry>();
    entry->face = Face{.blob = blob, .index = static_cast<std::uint32_t>(index), .family = family,
                       .weight = weight, .italic = italic};
    entry->font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    in.families[family].faces.push_back(entry.get());
    in.faces.push_back(std::move(entry));
  }
  hb_blob_destroy(hb_blob);
  std::sort(added.begin(), added.end());
  return added;
}

std::optional<FamilyId> FontCollection::family_id(std::string_view name) const {
  return impl_->find(name);
}

std::string_view FontCollection::family_name(FamilyId family) const {
  return family < impl_->families.size() ? std::string_view(impl_->families[family].name)
                                         : std::string_view();
}

std::vector<FamilyId> FontCollection::families() const {
  std::vector<FamilyId> out(impl_->families.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<FamilyId>(i);
  return out;
}

const Face* FontCollection::query(FamilyId family, float weight, bool italic) const {
  return impl_->query(family, weight, italic) ? &impl_->query(family, weight, italic)->face
                                              : nullptr;
}

const FontCollection::Impl::FaceEntry* FontCollection::Impl::query(FamilyId family, float weight,
                                                                   bool italic) const {
  if (family >= families.size()) return nullptr;
  const FaceEntry* best = nullptr;
  float best_score = 0;
  for (const FaceEntry* entry : families[family].faces) {
    // A wrong slant costs more than any weight difference.
    const float score = std::abs(entry->face.weight - weight) + (entry->face.italic != italic ? 2000.0f : 0.0f);
    if (!best || score < best_score) {
      best = entry;
      best_score = score;
    }
  }
  return best;
}

void FontCollection::set_fallbacks(const FallbackKey& key, std::vector<FamilyId> families) {
  for (auto& [existing, list] : impl_->fallbacks) {
    if (existing == key) {
      list = std::move(families);
      return;
    }
  }
  impl_->fallbacks.emplace_back(key, std::move(families));
}

std::span<const FamilyId> FontCollection::fallbacks(std::string_view script,
                                                    std::string_view locale) const {
  const auto row = [&](std::string_view tag) -> const std::vector<FamilyId>* {
    for (const auto& [key, list] : impl_->fallbacks) {
      if (key.script == script && key.locale == tag) return &list;
    }
    return nullptr;
  };
  if (!locale.empty() && locale.size() < ULOC_FULLNAME_CAPACITY) {
    const std::string input(locale);
    char parsed[ULOC_FULLNAME_CAPACITY] = {};
    char likely[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(input.c_str(), parsed, sizeof parsed, nullptr, &status);
    uloc_addLikelySubtags(parsed, likely, sizeof likely, &status);
    if (U_SUCCESS(status)) {
      char language[ULOC_LANG_CAPACITY] = {};
      char region[ULOC_COUNTRY_CAPACITY] = {};
      uloc_getLanguage(likely, language, sizeof language, &status);
      uloc_getCountry(likely, region, sizeof region, &status);
      if (U_SUCCESS(status)) {
        if (region[0] != 0) {
          if (auto* list = row(std::string(language) + "-" + region)) return *list;
        }
        if (auto* list = row(language)) return *list;
      }
    }
  }
  if (auto* list = row("")) return *list;
  return {};
}

}  // namespace kivra::text::engine
