#include "cache/content_hash.h"

#include <windows.h>
#include <bcrypt.h>

#include "paths/system_function.h"

namespace {

using open_provider_function = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using create_hash_function = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG,
                                               ULONG);
using hash_data_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using finish_hash_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using destroy_hash_function = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

BCRYPT_ALG_HANDLE algorithm;
create_hash_function create_hash;
hash_data_function hash_data;
finish_hash_function finish_hash;
destroy_hash_function destroy_hash;
bool tried;
// -1 until the processor has been asked: under a hypervisor every CPUID is a
// trip out of the guest.
int processor_sha = -1;

template <typename Function>
bool find_function(HMODULE module, const char* name, Function* found) {
    *found = function_in<Function>(module, name);
    return *found != nullptr;
}

bool load_bcrypt() {
    if (tried) return algorithm != nullptr;
    tried = true;
    HMODULE module = system_library(L"bcrypt.dll");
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

content_hash_engine preferred_content_hash_engine() {
    // The same digest either way. The extensions are used directly because a
    // BCrypt without them hashes more slowly than the files can be read
    // (Wine's, measured: about 185 MB/s).
    if (processor_sha < 0) processor_sha = processor_has_sha256() ? 1 : 0;
    return processor_sha ? hash_on_processor : hash_with_bcrypt;
}

bool content_hash_ready(content_hash_engine engine) { return engine == hash_on_processor || load_bcrypt(); }

bool content_hash_begin(content_hash_run& run, content_hash_engine engine) {
    run.engine = engine;
    run.bcrypt_hash = nullptr;
    if (engine == hash_on_processor) {
        sha256_begin(run.processor);
        return true;
    }
    if (!load_bcrypt()) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: BCrypt then keeps the hash state itself (Windows 7 on).
    if (!BCRYPT_SUCCESS(create_hash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    run.bcrypt_hash = hash;
    return true;
}

bool content_hash_add(content_hash_run& run, const unsigned char* data, size_t size) {
    if (run.engine == hash_on_processor) {
        sha256_add(run.processor, data, size);
        return true;
    }
    if (run.bcrypt_hash == nullptr) return false;
    // BCrypt takes a ULONG count; callers hand pieces far below that.
    return BCRYPT_SUCCESS(hash_data(run.bcrypt_hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0));
}

bool content_hash_end(content_hash_run& run, unsigned char* digest) {
    if (run.engine == hash_on_processor) {
        sha256_end(run.processor, digest);
        return true;
    }
    bool ok = run.bcrypt_hash != nullptr && BCRYPT_SUCCESS(finish_hash(run.bcrypt_hash, digest, sha256_size, 0));
    content_hash_abandon(run);
    return ok;
}

void content_hash_abandon(content_hash_run& run) {
    if (run.bcrypt_hash != nullptr) destroy_hash(run.bcrypt_hash);
    run.bcrypt_hash = nullptr;
}
