// Loads one plug-in the way the setup tool does (instance factory, then module thread access),
// prints what it learned, runs one request and prints the answer documents.
// Usage: bundle_check FOLDER FILE_NAME [READING]; exits 0 when the plug-in loaded and answered.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/plugin_framework/module_thread_access.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

using ruvo_plugin::u16string;

// Converts the UTF-16 value to UTF-8 with u8 before printing, so the plug-in's text reaches the
// terminal as UTF-8.
void print(const char* key, const u16string& value) {
    std::printf("%s: %s\n", key, u8(value).c_str());
}

// Returns 1 when no interface loads, when the instance reports it is not loaded, or when the
// answer's return type is 1, and 0 otherwise. Exceptions are left to main.
int check(const std::string& folder_argument, const std::string& file_name,
          const std::string& reading) {
    std::string folder = folder_argument;
    // Makes the folder end in "/", as the fixture folder does; for example "plugins" becomes
    // "plugins/", and an empty argument becomes "/".
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    ruvo_plugin::setup_ruvo_plugin_instance_factory factory(
        ruvo_plugin::plugin_family_filter::direct);
    // Null when no interface could load the file; the factory then holds one error text per
    // attempt, which is printed before giving up.
    auto instance = factory.create_instance(u16(folder), u16(file_name));
    if (!instance) {
        for (const u16string& message : factory.get_load_error_messages()) {
            print("load error", message);
        }
        return 1;
    }
    ruvo_plugin::direct_module_thread_access access(instance);
    // Loading is checked first; nothing else is asked of an instance that reports it is not
    // loaded.
    if (!access.thread_call_is_load()) {
        std::printf("not loaded\n");
        return 1;
    }
    print("name", access.thread_call_run_get_name());
    print("short name", access.thread_call_run_get_short_name());
    print("description", access.thread_call_run_get_description());
    print("copyright", access.thread_call_run_get_copyright());
    print("module type", access.thread_call_run_get_module_type());
    std::printf("version: %u.%u\n", access.thread_call_run_get_major_version(),
                access.thread_call_run_get_minor_version());
    std::printf("callback: %s\n", access.thread_call_is_enable_callback() ? "yes" : "no");
    for (const u16string& type : access.thread_call_get_detailed_processing_type()) {
        print("answers", type);
    }

    // The reading is used both as the reading and as the composition string, so a plug-in reading
    // either field sees the same text.
    ruvo_direct_plugin_request request;
    request.reading_string.assign(u16(reading));
    request.composition_string.assign(u16(reading));
    // The same message ties the processing run to the answer read back below.
    auto message = instance->alloc_ruvo_plugin_message(0, 0);
    instance->run_processing(message, request, std::make_shared<direct_quit_flag>());
    auto data = instance->get_plugin_receive_data(message, 1, 0);
    std::printf("return type: %d\n%s%s", data->return_type, data->get_xml_data1().c_str(),
                data->get_xml_data2().c_str());
    // A return type of 1 makes the exit status 1; every other value counts as an answer and gives
    // 0.
    return data->return_type == 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Too few arguments exit with 2, so a usage error is told apart from a failed load (1).
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER FILE_NAME [READING]\n", argv[0]);
        return 2;
    }
    try {
        // Without a third argument the reading defaults to "かな".
        return check(argv[1], argv[2], argc > 3 ? argv[3] : "かな");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bundle_check: %s\n", error.what());
        return 1;
    }
}
