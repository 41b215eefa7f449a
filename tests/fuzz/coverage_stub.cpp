// In a fuzz build everything is compiled with coverage callbacks, host tools included. Programs
// other than the fuzz targets get this no-op; a fuzz target's driver defines the real one.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
