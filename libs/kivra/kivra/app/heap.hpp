#pragma once
// How the process's allocator treats what each turn frees. A view's build allocates its element
// tree and frees the previous one every turn; glibc's defaults hand the freed top of the heap back
// to the system and fault it in again on the next build, which costs a settings page as much as
// building it. Set once when the app starts: memory is given back when the window hides.

namespace kivra::app {

// Keeps up to 16 MiB freed at the top of the heap for the next build, maps blocks of 4 MiB and
// more apart (images, atlases), so that they go back as soon as they are freed, and shares four
// arenas among all threads. Call it before the app starts its threads; later calls do nothing.
void keep_freed_memory();

}  // namespace kivra::app
