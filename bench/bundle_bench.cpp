// Bundle plug-ins of the 2009 interface as a host uses them: loaded and described on a worker
// through module thread access, and asked one request whose answer is turned into documents.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/instance_dll2009.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"

namespace {

using ruvo_plugin::u16string;

u16string bench_folder() {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(RUVO_BENCH_BUNDLE_FOLDER "/");
}

const u16string BUNDLE_NAME = u"BundleBench.bundle";

// A fresh instance and module thread access per iteration, as the setup tool makes for each
// plug-in of a package; the code itself stays loaded after the first round, as it does in a
// host.
void BM_LoadAndDescribe2009Bundle(benchmark::State& state) {
    const u16string folder = bench_folder();
    for (auto _ : state) {
        auto instance =
            std::make_shared<ruvo_plugin::ruvo_plugin_instance_dll2009>(folder, BUNDLE_NAME);
        ruvo_plugin::direct_module_thread_access access(instance);
        if (!access.thread_call_is_load()) {
            state.SkipWithError("the benchmark bundle did not load");
            break;
        }
        benchmark::DoNotOptimize(access.thread_call_run_get_name());
        benchmark::DoNotOptimize(access.thread_call_run_get_short_name());
        benchmark::DoNotOptimize(access.thread_call_get_detailed_processing_type());
    }
}
BENCHMARK(BM_LoadAndDescribe2009Bundle)->Unit(benchmark::kMicrosecond);

// One request answered with 100 candidates with comments, then the answer documents.
void BM_Request2009With100Candidates(benchmark::State& state) {
    ruvo_plugin::ruvo_plugin_instance_dll2009 plugin(bench_folder(), BUNDLE_NAME);
    if (!plugin.is_load() || !plugin.run_initialize()) {
        state.SkipWithError("the benchmark bundle did not load");
        return;
    }
    ruvo_direct_plugin_request request;
    request.reading_string.assign(u"こうほ");
    request.composition_string.assign(u"候補");
    auto quit = std::make_shared<direct_quit_flag>();
    for (auto _ : state) {
        auto message = plugin.alloc_ruvo_plugin_message(0, 0);
        plugin.run_processing(message, request, quit);
        auto data = plugin.get_plugin_receive_data(message, 1, 0);
        benchmark::DoNotOptimize(data->get_xml_data1());
        benchmark::DoNotOptimize(data->get_xml_data2());
    }
}
BENCHMARK(BM_Request2009With100Candidates)->Unit(benchmark::kMicrosecond);

}  // namespace
