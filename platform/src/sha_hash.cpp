#include "ruvo/platform/sha_hash.hpp"

#include <openssl/evp.h>

std::string create_sha_hash(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, EVP_sha1(), nullptr) != 1) {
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
