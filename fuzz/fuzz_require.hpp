#pragma once
// How a fuzz target reports a broken property: a message and an abort, which libFuzzer records
// with the input.

#include <cstdio>
#include <cstdlib>

namespace ruvo_fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace ruvo_fuzz
