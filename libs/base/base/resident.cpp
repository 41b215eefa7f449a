#include "base/resident.hpp"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes its allocator has handed out and not had back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace base::resident {

namespace {

bool has_text_relocations(const dl_phdr_info& info) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_DYNAMIC) continue;
    for (const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr); entry->d_tag != DT_NULL;
         ++entry) {
      if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0)) return true;
    }
  }
  return false;
}

struct Walk {
  std::uintptr_t page = 4096;
  std::uintptr_t vdso = 0;
  std::size_t advised_kb = 0;
};

int drop_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  // The kernel's own page of code is no file's.
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if ((walk.vdso != 0 && info->dlpi_addr == walk.vdso) || name.find("linux-vdso") != std::string_view::npos) return 0;
  const bool text_relocations = has_text_relocations(*info);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (!droppable({header.p_type == PT_LOAD, (header.p_flags & PF_W) != 0, text_relocations})) continue;
    // Segments of other access never share a page, so the pages around this one are its own.
    const std::uintptr_t start = (info->dlpi_addr + header.p_vaddr) & ~(walk.page - 1);
    const std::uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_memsz + walk.page - 1) & ~(walk.page - 1);
    if (end > start && ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) {
      walk.advised_kb += (end - start) / 1024;
    }
  }
  return 0;
}

}  // namespace

bool droppable(const Segment& s) { return s.loadable && !s.writable && !s.text_relocations; }

std::size_t drop_read_only_pages() {
  Walk walk;
  walk.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The vDSO's address as the loader lists it: its headers' load bias is the image's address.
  walk.vdso = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
  ::dl_iterate_phdr(drop_object, &walk);
  return walk.advised_kb;
}

std::size_t give_back() {
  ::malloc_trim(0);
  return drop_read_only_pages();
}

std::uint64_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace base::resident
