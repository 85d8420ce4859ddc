// Reading a setup-info document of the largest size accepted (10 MiB of setup_info elements),
// beside xmllint --noout on the same file as the yardstick. Compare the medians:
//   xml_access_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ruvo/xml_access/setup_info.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"

extern char** environ;

namespace {

struct generated_document {
    std::string bytes;
    std::size_t records = 0;
    std::string path;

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

        std::string pattern =
            (std::filesystem::temp_directory_path() / "xml_access_bench_XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        close(fd);
        path = pattern;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~generated_document() { std::remove(path.c_str()); }
};

const generated_document& document() {
    static const generated_document instance;
    return instance;
}

void setup_info_parse(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        xml_access_library::ruvo_plugin_setup_info reader(doc.bytes);
        if (!reader.parse() || reader.get_setup_info_data_array().size() != doc.records) {
            state.SkipWithError("the document did not read as expected");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.bytes.size()));
    state.counters["records"] = static_cast<double>(doc.records);
}
BENCHMARK(setup_info_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

void xmllint_noout(benchmark::State& state) {
    const auto& doc = document();
    std::string program = "xmllint", option = "--noout", file = doc.path;
    char* argv[] = {program.data(), option.data(), file.data(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("xmllint --noout failed (package libxml2-utils)");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.bytes.size()));
}
BENCHMARK(xmllint_noout)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
