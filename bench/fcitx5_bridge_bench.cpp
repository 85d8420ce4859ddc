// The fcitx5 bridge: from the plug-in key to the candidate list in the panel, through a real
// fcitx::Instance, the bridge module and its plug-in host, for the Perl, Python and Ruby
// samples and a bundle; beside it the same plug-in's warm call in this process (loaded once,
// one run_processing and its answer document per call). bench/fcitx5_bridge_bench.sh prints
// the medians and their ratio. "warm_call_read" adds to the warm call the reading of its answer
// into candidates, which the host must do and the warm call does not: what is left between it
// and the bridge is the bridge's own cost. "key_handler" is the time the trigger key's handling
// takes before fcitx5 gets its event loop back.

#include <systemd/sd-event.h>

#include <benchmark/benchmark.h>
#include <fcitx-utils/event.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx-utils/testing.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>
#include <testfrontend_public.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plugin_server.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/framework.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/receive_data.hpp"
#include "ruvo/plugin_framework/request.hpp"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

const std::string READING = "やじるし";

std::u16string u16(const std::string& utf8) {
    return ruvo_plugin::string_encode::MultiByteUTF8ToWideChar(utf8.c_str());
}

// One fcitx5 with the bridge for the whole run, in private folders.
class session {
public:
    static session& get() {
        static session instance;
        return instance;
    }

    // Makes `plugin` the only plug-in in the manager's list.
    void use_plugin(const fs::path& plugin) {
        std::ofstream list(home_ / "config/ruvo/com.tessaly.ruvo.Plugin2.plist");
        list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\"><dict><key>plugin_count</key><integer>1</integer>"
                "<key>plugin</key><array><dict><key>plugin_path</key><string>"
             << plugin.parent_path().string() << "/</string><key>plugin_name</key><string>"
             << plugin.filename().string()
             << "</string><key>plugin_enable</key><true/><key>only_individual_run</key><false/>"
                "</dict></array></dict></plist>\n";
    }

    // Plug-in key, then the loop until the list is in the panel; Escape afterwards (untimed by
    // the caller's choice). False when no list came.
    bool trigger_and_wait() {
        key("Control+0");
        return pump_until([this] { return showing(); });
    }
    void key(const std::string& name) {
        frontend_->call<fcitx::ITestFrontend::keyEvent>(uuid_, fcitx::Key(name), false);
    }
    void escape() {
        key("Escape");
        ic()->inputPanel().setClientPreedit(fcitx::Text(READING));
    }
    bool showing() { return ic()->inputPanel().auxUp().toString().rfind("RUVO", 0) == 0; }

private:
    session() {
        char pattern[] = "/tmp/ruvo-bridge-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        for (const char* folder : {"config/ruvo", "data", "cache", "runtime"}) {
            fs::create_directories(home_ / folder);
        }
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
        fcitx::setupTestingEnvironment(home_.string(), {RUVO_BRIDGE_ADDON_DIR},
                                       {RUVO_BRIDGE_DATA_DIR});
        char arg0[] = "fcitx5_bridge_bench";
        char arg1[] = "--disable=all";
        char arg2[] = "--enable=testim,testfrontend,testui,ruvobridge";
        char* argv[] = {arg0, arg1, arg2};
        instance_ = std::make_unique<fcitx::Instance>(3, argv);
        instance_->addonManager().registerDefaultLoader(nullptr);
        instance_->initialize();
        auto* bridge = instance_->addonManager().addon("ruvobridge", true);
        fcitx::RawConfig config;
        config.setValueByPath("Host", RUVO_PLUGIN_PROGRAM);
        config.setValueByPath("LimitMs", "60000");
        bridge->setConfig(config);
        frontend_ = instance_->addonManager().addon("testfrontend");
        uuid_ = frontend_->call<fcitx::ITestFrontend::createInputContext>("bench");
        ic()->focusIn();
        ic()->inputPanel().setClientPreedit(fcitx::Text(READING));
    }
    ~session() {
        instance_.reset();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fcitx::InputContext* ic() { return instance_->inputContextManager().findByUUID(uuid_); }

    template <class Done>
    bool pump_until(Done done) {
        auto* loop = static_cast<sd_event*>(instance_->eventLoop().nativeHandle());
        const auto deadline = steady::now() + std::chrono::seconds(60);
        while (!done()) {
            if (steady::now() >= deadline) {
                return false;
            }
            sd_event_run(loop, 100000);
        }
        return true;
    }

    fs::path home_;
    std::unique_ptr<fcitx::Instance> instance_;
    fcitx::AddonInstance* frontend_ = nullptr;
    fcitx::ICUUID uuid_{};
};

void through_bridge(benchmark::State& state, const std::string& plugin) {
    session& fcitx = session::get();
    fcitx.use_plugin(plugin);
    // Untimed: the host loads the plug-in and checks its interpreter once.
    if (!fcitx.trigger_and_wait()) {
        state.SkipWithError("no candidates came");
        return;
    }
    fcitx.escape();
    for (auto _ : state) {
        if (!fcitx.trigger_and_wait()) {
            state.SkipWithError("no candidates came");
            return;
        }
        state.PauseTiming();
        fcitx.escape();
        state.ResumeTiming();
    }
}

// The warm call, with or without reading its answer into candidates as the host does.
void warm_call_reading(benchmark::State& state, const std::string& plugin, bool read) {
    const fs::path path = plugin;
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(
        ruvo_plugin::plugin_family_filter::direct);
    const auto instance =
        factory.create_instance(u16(path.parent_path().string() + "/"), u16(path.filename()));
    if (!instance) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    auto access =
        ruvo_plugin::direct_plugin_framework::get_instance().create_module_thread_access(instance);
    if (!access->thread_call_is_load() || !access->thread_call_run_initialize_result()) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    ruvo_direct_plugin_request request;
    request.composition_string.assign(u16(READING));
    request.reading_string.assign(u16(READING));
    const auto quit = std::make_shared<direct_quit_flag>();
    const auto call = [&] {
        const auto message = instance->alloc_ruvo_plugin_message(0, 0);
        instance->run_processing(message, request, quit);
        const auto data = instance->get_plugin_receive_data(message, 0, 0);
        const std::string& answer = data->get_xml_data1();
        return read ? ruvo_plugin_host::read_item_list(answer).size() : answer.size();
    };
    call();
    for (auto _ : state) {
        benchmark::DoNotOptimize(call());
    }
}

void warm_call(benchmark::State& state, const std::string& plugin) {
    warm_call_reading(state, plugin, false);
}

void warm_call_read(benchmark::State& state, const std::string& plugin) {
    warm_call_reading(state, plugin, true);
}

// The trigger key's own handling: the module sends the request and returns.
void key_handler(benchmark::State& state) {
    session& fcitx = session::get();
    fcitx.use_plugin(fs::path(RUVO_SAMPLES) / "scripts/python/symbols.py");
    if (!fcitx.trigger_and_wait()) {
        state.SkipWithError("no candidates came");
        return;
    }
    fcitx.escape();
    for (auto _ : state) {
        const auto start = steady::now();
        fcitx.key("Control+0");
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - start).count());
        state.PauseTiming();
        if (!fcitx.trigger_and_wait()) {  // the answer to the request just sent
            state.SkipWithError("no candidates came");
            return;
        }
        fcitx.escape();
        state.ResumeTiming();
    }
}

const std::string PERL = std::string(RUVO_SAMPLES) + "/scripts/perl/symbols.pl";
const std::string PYTHON = std::string(RUVO_SAMPLES) + "/scripts/python/symbols.py";
const std::string RUBY = std::string(RUVO_SAMPLES) + "/scripts/ruby/symbols.rb";
const std::string BUNDLE = std::string(RUVO_BENCH_BUNDLE_FOLDER) + "/BundleBench.bundle";

BENCHMARK_CAPTURE(through_bridge, perl, PERL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warm_call, perl, PERL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(through_bridge, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warm_call, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(through_bridge, ruby, RUBY)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warm_call, ruby, RUBY)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(through_bridge, bundle, BUNDLE)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warm_call, bundle, BUNDLE)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warm_call_read, bundle, BUNDLE)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(key_handler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
