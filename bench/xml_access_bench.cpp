// Reading a setup-info document of the largest size accepted (10 MiB of setup_info elements)
// with ruvo_plugin_setup_info::parse(), beside libxml2's own parse of the same bytes into a tree
// in the same process, both warm. Compare the medians, pinned to one core:
//   taskset -c 1 xml_access_bench --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <utility>

#include "ruvo/xml_access/setup_info.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"

namespace {

// glibc adapts when it maps large blocks and when it gives the heap's top back to the system
// from what was freed before, so the same parse would cost a varying number of page faults
// from one run to the next. Fixed thresholds give every run, of either side, the same heap: the
// 10 MiB copies always mapped on their own, the trees' small blocks kept for reuse.
const bool fixed_heap_thresholds = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

struct generated_document {
    std::string bytes;
    std::size_t records = 0;

    generated_document() {
        const std::string tail = "</ruvo_plugin_setup>\n";
        bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ruvo_plugin_setup>\n";
        for (std::size_t i = 0;; ++i) {
            const std::string n = std::to_string(i);
            // Every other plug-in has a Japanese folder name.
            const std::string folder = (i % 2) ? "\xe8\xbe\x9e\xe6\x9b\xb8 " + n : "Plugin " + n;
            const std::string entry =
                "  <setup_info>\n"
                "    <data_folder_name>" +
                folder +
                "</data_folder_name>\n"
                "    <plugin_file_name>plugin_" +
                n +
                ".bundle</plugin_file_name>\n"
                "    <version_for_nubrel>1." +
                n +
                "</version_for_nubrel>\n"
                "    <plugin_enable>" +
                ((i % 3) ? "true" : "false") +
                "</plugin_enable>\n"
                "    <only_individual_run>false</only_individual_run>\n"
                "    <add_position>" +
                std::to_string(i % 50) +
                "</add_position>\n"
                "  </setup_info>\n";
            if (bytes.size() + entry.size() + tail.size() >
                xml_access_library::XML_ACCESS_MAX_DOCUMENT_BYTES) {
                break;
            }
            bytes += entry;
            ++records;
        }
        bytes += tail;
    }
};

const generated_document& document() {
    static const generated_document instance;
    return instance;
}

void setup_info_parse(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        // Callers read the file into a string and hand it over; the copy stands for that.
        state.PauseTiming();
        std::string bytes = doc.bytes;
        state.ResumeTiming();
        xml_access_library::ruvo_plugin_setup_info reader(std::move(bytes));
        if (!reader.parse() || reader.get_setup_info_data_array().size() != doc.records) {
            state.SkipWithError("the document did not read as expected");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.bytes.size()));
    state.counters["records"] = static_cast<double>(doc.records);
}
BENCHMARK(setup_info_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// libxml2 alone: the same bytes parsed into a tree with the readers' options (no network,
// quiet, huge nodes), and the tree freed.
void libxml2_parse(benchmark::State& state) {
    const auto& doc = document();
    xmlInitParser();
    for (auto _ : state) {
        // The same hand-over as above, so that both start from the same heap: the copy of the
        // 10 MiB (untimed), then the parse, the bytes given back and the tree freed (timed).
        state.PauseTiming();
        std::string bytes = doc.bytes;
        state.ResumeTiming();
        xmlDoc* tree = xmlReadMemory(
            bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        std::string().swap(bytes);
        if (tree == nullptr) {
            state.SkipWithError("libxml2 refused the document");
            break;
        }
        xmlFreeDoc(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.bytes.size()));
}
BENCHMARK(libxml2_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
namespace {

// The readers' own parse into the tree alone (the attribute scan and the reference handling
// included), without reading any value: what the reader adds over libxml2 splits into this
// and the extraction of the values.
void tree_only(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        state.PauseTiming();
        std::string bytes = doc.bytes;
        state.ResumeTiming();
        xml_access_library::xml_access_utility xml(std::move(bytes));
        xml.get_root_node();
    }
}
BENCHMARK(tree_only)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
