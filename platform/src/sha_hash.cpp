#include "ruvo/platform/sha_hash.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace {

// libcrypto is loaded on the first hash, not at every process start (it costs milliseconds
// there, and most processes never hash), and never unloaded.
struct crypto_library {
    decltype(&EVP_MD_fetch) md_fetch = nullptr;
    decltype(&EVP_Digest) digest = nullptr;
    const EVP_MD* sha1 = nullptr;
};

// SHA-1, fetched once for the process. The library's system configuration is still loaded as
// usual: bundle plug-ins share this process and may rely on it (TLS policy, for one).
// nullptr when libcrypto or SHA-1 is unavailable.
const crypto_library* crypto() {
    static const crypto_library library = [] {
        crypto_library l;
        if (void* handle = dlopen(RUVO_LIBCRYPTO_FILE, RTLD_NOW | RTLD_LOCAL)) {
            l.md_fetch = reinterpret_cast<decltype(&EVP_MD_fetch)>(dlsym(handle, "EVP_MD_fetch"));
            l.digest = reinterpret_cast<decltype(&EVP_Digest)>(dlsym(handle, "EVP_Digest"));
            if (l.md_fetch != nullptr && l.digest != nullptr) {
                l.sha1 = l.md_fetch(nullptr, "SHA1", nullptr);
            }
        }
        return l;
    }();
    return library.sha1 != nullptr ? &library : nullptr;
}

}  // namespace

std::string create_sha_hash(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const crypto_library* const library = crypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (library == nullptr || library->digest(bytes.data(), bytes.size(), digest, &digest_length,
                                              library->sha1, nullptr) != 1) {
        return {};
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(digest_length * 2);
    for (unsigned int i = 0; i < digest_length; ++i) {
        result += hex[digest[i] >> 4];
        result += hex[digest[i] & 0x0F];
    }
    return result;
}
