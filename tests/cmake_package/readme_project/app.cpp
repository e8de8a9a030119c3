// The README example's main library: C++ that needs MinGW's runtime (the
// standard library, exceptions), so that a launcher packed without it
// cannot start.
#include <cstdio>
#include <stdexcept>
#include <string>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library_path) {
    (void)argv;
    std::wstring folder(library_path);
    folder.resize(folder.find_last_of(L'\\') + 1);
    std::string greeting = "(no greeting.txt)";
    if (std::FILE* in = _wfopen((folder + L"greeting.txt").c_str(), L"r")) {
        char line[256];
        if (std::fgets(line, sizeof line, in)) greeting.assign(line, std::char_traits<char>::length(line) - 1);
        std::fclose(in);
    }
    try {
        if (argc > 1) throw std::runtime_error("caught inside the library");
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
    std::printf("%s\n", greeting.c_str());
    std::fflush(stdout);
    return 7;
}
