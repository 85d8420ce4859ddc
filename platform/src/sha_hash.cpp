#include "ruvo/platform/sha_hash.hpp"

#include <openssl/evp.h>

namespace {

// SHA-1, fetched once for the process. The library's system configuration is still loaded as
// usual: bundle plug-ins share this process and may rely on it (TLS policy, for one).
// nullptr when SHA-1 is unavailable.
const EVP_MD* sha1() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

}  // namespace

std::string create_sha_hash(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const EVP_MD* const md = sha1();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (md == nullptr ||
        EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, md, nullptr) != 1) {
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
