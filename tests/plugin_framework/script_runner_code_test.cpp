// The runner constants are the runner sources, URL-encoded byte for byte.

#include "ruvo/plugin_framework/script_runner_code.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ruvo/platform/string_utility.hpp"
#include "script_runner_support.hpp"
#include "test_support.hpp"

namespace {

// Pairs each embedded constant with the runner whose source file it must reproduce; constant_name
// labels any failure through SCOPED_TRACE.
struct embedded_runner {
    const char* constant_name;
    std::string_view code;
    const ruvo_test::runner_kind& runner;
};

// Entries follow the order of all_runners (0 to 2 direct, 3 to 5 rt), so reordering all_runners
// would pair a constant with the wrong source.
const embedded_runner embedded[] = {
    {"script_perl_code", ruvo_plugin::script_perl_code, ruvo_test::all_runners[0]},
    {"script_ruby_code", ruvo_plugin::script_ruby_code, ruvo_test::all_runners[1]},
    {"script_python_code", ruvo_plugin::script_python_code, ruvo_test::all_runners[2]},
    {"script_rt_perl_code", ruvo_plugin::script_rt_perl_code, ruvo_test::all_runners[3]},
    {"script_rt_ruby_code", ruvo_plugin::script_rt_ruby_code, ruvo_test::all_runners[4]},
    {"script_rt_python_code", ruvo_plugin::script_rt_python_code, ruvo_test::all_runners[5]},
};

TEST(script_runner_code, each_constant_is_its_runner_encoded_as_url_encode_writes_it) {
    for (const embedded_runner& e : embedded) {
        SCOPED_TRACE(e.constant_name);
        const std::string source =
            ruvo_test::read_text_file(ruvo_test::runner_source_path(e.runner));
        // Stops the whole test when a runner source reads as empty; otherwise an empty read would
        // only surface as an unequal encoding.
        ASSERT_FALSE(source.empty());
        // Comparing with the independent encoder and with the library encoder checks both the
        // constant and the library against the same expected text.
        EXPECT_EQ(e.code, ruvo_test::test_url_encode(source));
        EXPECT_EQ(e.code, ruvo_plugin::utility::url_encode(source));
    }
}

TEST(script_runner_code, decoding_a_constant_gives_the_runner_byte_for_byte) {
    for (const embedded_runner& e : embedded) {
        SCOPED_TRACE(e.constant_name);
        const std::string source =
            ruvo_test::read_text_file(ruvo_test::runner_source_path(e.runner));
        // Decoding must give back the exact source bytes, so url_decode has to undo the "%XX"
        // forms and turn each "+" back into a space.
        EXPECT_EQ(ruvo_plugin::utility::url_decode(std::string(e.code)), source);
    }
}

}  // namespace
