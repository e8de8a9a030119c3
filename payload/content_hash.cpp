#include "payload/content_hash.h"

#include <bcrypt.h>

namespace {

using open_provider_function = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using create_hash_function = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG,
                                               ULONG);
using hash_data_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using finish_hash_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using destroy_hash_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

// Aligned for the largest unit a read is split into by the file system.
alignas(4096) unsigned char chunk[hash_chunk_size];

BCRYPT_ALG_HANDLE algorithm;
create_hash_function create_hash;
hash_data_function hash_data;
finish_hash_function finish_hash;
destroy_hash_function destroy_hash;
bool tried;

template <typename function>
bool find_function(HMODULE module, const char* name, function* found) {
    *found = reinterpret_cast<function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *found != nullptr;
}

bool load_bcrypt() {
    if (tried) return algorithm != nullptr;
    tried = true;
    // From the system folder only: a bcrypt.dll beside the launcher or in the
    // current folder must never stand in for the system's.
    HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return false;
    open_provider_function open_provider;
    if (!find_function(module, "BCryptOpenAlgorithmProvider", &open_provider) ||
        !find_function(module, "BCryptCreateHash", &create_hash) ||
        !find_function(module, "BCryptHashData", &hash_data) ||
        !find_function(module, "BCryptFinishHash", &finish_hash) ||
        !find_function(module, "BCryptDestroyHash", &destroy_hash)) {
        return false;
    }
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(open_provider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    algorithm = opened;
    return true;
}

}  // namespace

bool hash_file_content(HANDLE file, unsigned char* digest, uint64_t* size) {
    if (!load_bcrypt()) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: BCrypt then keeps the hash state itself (Windows 7 on).
    if (!BCRYPT_SUCCESS(create_hash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    bool ok = true;
    *size = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, hash_chunk_size, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        *size += got;
        if (!BCRYPT_SUCCESS(hash_data(hash, chunk, got, 0))) {
            ok = false;
            break;
        }
    }
    if (ok) ok = BCRYPT_SUCCESS(finish_hash(hash, digest, sha256_size, 0));
    destroy_hash(hash);
    return ok;
}
