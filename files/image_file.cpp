#include "files/image_file.h"

#include "paths/exe_path.h"
#include "paths/system_function.h"

namespace vastel {

LATE_BOUND_FUNCTION(same_mapped_files_call, NtAreMappedFilesTheSame, find_in_loaded_ntdll, STATUS_INVALID_PARAMETER);

HANDLE open_mapped_image_file(const wchar_t* path, const void* inside_image) {
    // No write sharing: a writer that holds the file already is one whose
    // bytes could differ from the image's.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    bool same = false;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
        // One page is enough to name the file; the view is never read.
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
        if (view != nullptr) {
            same = same_mapped_files_call(const_cast<void*>(inside_image), view) == 0;
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
    }
    if (same) return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

HANDLE open_own_image_file(const void* inside_image) {
    return open_mapped_image_file(get_own_exe_path(false), inside_image);
}

}  // namespace vastel
