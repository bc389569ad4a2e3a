// Sanitized builds only: fontconfig keeps its font sets in caches it never
// frees, which the leak checker reports at exit in every program that lays
// out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
