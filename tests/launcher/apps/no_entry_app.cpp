// A main library whose run_code cannot be found: vastel-pack accepts only a
// library that names run_code among its exports, so the name is exported as
// a forwarder into a library that does not exist (no_entry_app.def), and
// GetProcAddress finds no entry behind it.
extern "C" __declspec(dllexport) int other_entry(int, wchar_t**, const wchar_t*) {
    return 0;
}
