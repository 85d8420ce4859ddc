#include "ruvo/platform/sha_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// SHA-1 of the default provider, fetched once for the process. The library's configuration
// file is not read: loading it is a large part of the library's start-up and nothing in it
// changes a digest. That holds for the whole process, so a later in-process user of the library
// that needs the system configuration has to load it itself. nullptr when SHA-1 is unavailable.
const EVP_MD* sha1() {
    static const EVP_MD* const md = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        return static_cast<const EVP_MD*>(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    }();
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
