/* The smallest main library vastel-pack accepts: an x86-64 DLL exporting
   run_code. */
__declspec(dllexport) int run_code(int argc, void** argv, const void* library_path) {
    (void)argc;
    (void)argv;
    (void)library_path;
    return 0;
}
