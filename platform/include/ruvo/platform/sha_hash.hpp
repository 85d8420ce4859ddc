#pragma once

#include <string>

// SHA-1 of the bytes as 40 upper-case hex digits; empty input gives an empty result.
std::string create_sha_hash(const std::string& bytes);
