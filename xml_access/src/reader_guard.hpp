#pragma once
// Runs a reader's parse steps and turns every failure into false. A thread being cancelled
// goes on unwinding (abandonable_worker.hpp).

#include "ruvo/platform/abandonable_worker.hpp"

namespace xml_access_library::detail {

template <typename Steps>
bool run_parse(Steps&& steps) {
    return ruvo_plugin::catch_all_but_cancellation(std::forward<Steps>(steps),
                                                   [] { return false; });
}

}  // namespace xml_access_library::detail
