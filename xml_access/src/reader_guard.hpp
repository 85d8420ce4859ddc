#pragma once
// Runs a reader's parse steps and turns every failure into false. A thread being cancelled
// unwinds with abi::__forced_unwind, which must keep going.

#include <cxxabi.h>

namespace xml_access_library::detail {

template <typename Steps>
bool run_parse(Steps&& steps) noexcept(false) {
    try {
        return steps();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace xml_access_library::detail
