#pragma once
// Memory a process at rest gives back: the allocator's free pages, and the pages of its loaded
// objects' read-only segments (the code and constants of the program and its libraries) that
// start-up or a window touched once. Those go back to the page cache; what the process needs
// again comes back on its next touch.

#include <cstddef>
#include <cstdint>

namespace base::resident {

// One loaded object's program header, as the dynamic loader lists it: whether its pages may be
// dropped. A loadable segment without write access, of an object whose code is never relocated
// in place, always reads back as the file has it; a writable segment (its relocated data
// included) holds private copies that would be lost.
struct Segment {
  bool loadable = false;     // PT_LOAD
  bool writable = false;     // PF_W
  bool text_relocations = false;  // the object has DT_TEXTREL or DF_TEXTREL
};
bool droppable(const Segment& segment);

// Drops the resident pages of every droppable segment of the objects loaded now; the kilobytes
// of the segments so advised. The loader's lock is held meanwhile, so no object goes away under
// the advice.
std::size_t drop_read_only_pages();

// The allocator's free memory back to the system, then `drop_read_only_pages`.
std::size_t give_back();

// The heap's live bytes: what the allocator has handed out and not had back (glibc's count, or
// the address sanitizer's). Unlike the resident memory, it holds under a sanitizer, whose
// quarantine keeps freed blocks resident.
std::uint64_t live_heap_bytes();

}  // namespace base::resident
