#pragma once
// What every reader must hold to whatever bytes it is given: the constructor refuses only an
// oversized document, parse() never throws, and a filled reader refuses a second parse.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_require.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"

namespace ruvo_fuzz {

// Builds a Reader over the bytes and hands it to check; an oversized input must be refused
// with the size failure, any other must construct.
template <typename Reader, typename Check>
void with_reader(const std::uint8_t* data, std::size_t size, Check check) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        Reader reader(std::move(bytes));
        require(size <= xml_access_library::XML_ACCESS_MAX_DOCUMENT_BYTES,
                "an oversized document was accepted");
        check(reader);
    } catch (const std::runtime_error& e) {
        require(size > xml_access_library::XML_ACCESS_MAX_DOCUMENT_BYTES &&
                    std::string(e.what()) ==
                        "xml_access_utility_impl::xml_access_utility_impl() : failed",
                "the constructor failed unexpectedly");
    }
}

}  // namespace ruvo_fuzz
