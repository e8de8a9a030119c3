#include "payload/content_hash.h"

#include <bcrypt.h>

#include "payload/sha256_processor.h"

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
// -1 until the processor has been asked: under a hypervisor every CPUID is a
// trip out of the guest, and a verification hashes a thousand files.
int processor_sha = -1;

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

// Reads the next piece of file into chunk; false on a failed read, *got 0 at
// the end.
bool read_chunk(HANDLE file, DWORD* got) {
    *got = 0;
    return ReadFile(file, chunk, hash_chunk_size, got, nullptr) != FALSE;
}

}  // namespace

bool hash_file_content_on_processor(HANDLE file, unsigned char* digest, uint64_t* size) {
    sha256_run run;
    sha256_begin(run);
    *size = 0;
    DWORD got = 0;
    for (;;) {
        if (!read_chunk(file, &got)) return false;
        if (got == 0) break;
        *size += got;
        sha256_add(run, chunk, got);
    }
    sha256_end(run, digest);
    return true;
}

bool hash_file_content_with_bcrypt(HANDLE file, unsigned char* digest, uint64_t* size) {
    if (!load_bcrypt()) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: BCrypt then keeps the hash state itself (Windows 7 on).
    if (!BCRYPT_SUCCESS(create_hash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    bool ok = true;
    *size = 0;
    for (;;) {
        DWORD got = 0;
        if (!read_chunk(file, &got)) {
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

bool hash_file_content(HANDLE file, unsigned char* digest, uint64_t* size) {
    // The same digest either way. The extensions are used directly because a
    // BCrypt without them is several times slower than reading the files
    // (Wine's: about 185 MB/s).
    if (processor_sha < 0) processor_sha = processor_has_sha256() ? 1 : 0;
    return processor_sha ? hash_file_content_on_processor(file, digest, size)
                         : hash_file_content_with_bcrypt(file, digest, size);
}
