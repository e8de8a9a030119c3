// A program that links the launcher library and defines, for its own use,
// names the launcher uses too: the library's own keep to namespace vastel,
// so this links, and the launcher it makes runs its payload as any other.
wchar_t target_dir[1];
wchar_t command_line[1];
bool cleanup_pending;
int run_argument_count;
void cleanup_run() {}
int launch_child_run() { return 0; }
void extract_payload() {}
