// Sanitizer defaults for the GStreamer tests. GLib keeps a block it
// allocates in a library constructor for the life of the process, which
// LeakSanitizer reports when the tests load their plug-ins to build their
// registry; full stacks let that one be told from a leak of ours. Only the
// distribution's few plug-ins the tests use are ever loaded, so nothing else
// the machine has installed can bring leaks of its own.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
