/*
 * Checks that separate ruvo_plugin_setup_info readers can construct and parse on different threads
 * at the same time. Eight workers each read 50 documents declared as Shift_JIS, with every fifth
 * one left unclosed. A round counts as good when parse matches whether the document is well formed
 * and, for a well-formed one, the single record holds the folder text followed by the undeclared
 * reference &x; kept as written. Each worker writes only its own slot of good, so the counters
 * need no lock, and every thread is joined before the counts are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ruvo/xml_access/setup_info.hpp"

namespace {

// Separate documents read on separate threads at once, the first parse included, malformed
// documents among them.
TEST(XmlAccessThreads, SeparateDocumentsReadConcurrently) {
    constexpr std::size_t threads = 8;
    std::vector<int> good(threads, 0);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        // t is captured by value so each worker keeps its own index; good is shared, but each
        // worker touches only good[t].
        workers.emplace_back([t, &good] {
            for (int round = 0; round < 50; ++round) {
                const std::string folder = std::to_string(t) + "-" + std::to_string(round);
                // Rounds 0, 5, ..., 45 are malformed, which is ten per worker. Their record
                // contents are not checked, only that parse fails.
                const bool malformed = round % 5 == 0;
                xml_access_library::ruvo_plugin_setup_info reader(
                    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><s><setup_info>"
                    "<data_folder_name>" +
                    folder + "&x;</data_folder_name>" + (malformed ? "" : "</setup_info></s>"));
                const bool parsed = reader.parse();
                const auto records = reader.get_setup_info_data_array();
                // The folder text is ASCII, so widening it byte by byte gives the expected UTF-16.
                const std::u16string expected(folder.begin(), folder.end());
                if (parsed == !malformed &&
                    (malformed ||
                     (records.size() == 1 && records[0]->data_folder_name == expected + u"&x;"))) {
                    ++good[t];
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (std::size_t t = 0; t < threads; ++t) {
        EXPECT_EQ(good[t], 50) << "thread " << t;
    }
}

}  // namespace
