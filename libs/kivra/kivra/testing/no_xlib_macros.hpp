// Included after Xlib (straight or through SDL_syswm.h) in a test: Xlib's macros would clash with
// the names of this file and of the files compiled after it in its batch. No include guard, so
// that each file that brought Xlib back undefines them again.
#undef None
#undef Status
#undef Bool
#undef Always
#undef Above
#undef Below
#undef KeyPress
#undef SelectionRequest
#undef ResizeRequest
