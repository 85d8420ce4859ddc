#pragma once
// Access to the 2008 and 2009 fixture bundles: their folder, instances, the record each bundle
// keeps of the calls it received, and the answer documents the tests compare against; and the
// checks the tests of both interfaces share.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/bundles/fixture_state.h"
#include "ruvo/platform/bundle.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "ruvo/plugin_framework/quit_flag.hpp"
#include "ruvo/plugin_framework/request.hpp"
#include "test_support.hpp"

namespace bundle_fixtures {

using ruvo_test::u16;
using ruvo_test::u8;

using ruvo_plugin::u16string;

inline const std::string XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n";
inline const std::string THROW_ERROR = "critical error : throw exception.";

// The folder of the fixture bundles, ending in "/".
inline u16string folder() {
    return u16(RUVO_BUNDLE_FIXTURE_DIR "/");
}

// The name of a fixture bundle: names without an extension get ".bundle".
inline u16string file_name(const std::string& name) {
    return u16(name.find('.') == std::string::npos ? name + ".bundle" : name);
}

template <class Instance>
std::unique_ptr<Instance> make(const std::string& name) {
    return std::make_unique<Instance>(folder(), file_name(name));
}

// What the bundle recorded. The loader keeps one bundle per folder, so this is the very code
// the instance under test runs.
inline fixture_state& state_of(const std::string& name) {
    auto bundle = ruvo_plugin::utility::load_library(folder() + file_name(name));
    auto function = reinterpret_cast<fixture_state_fn>(
        ruvo_plugin::utility::get_function_address(bundle, "fixture_state_of_bundle"));
    if (function == nullptr) {
        throw std::runtime_error("no fixture state in " + name);
    }
    return *function();
}

inline void reset_state(const std::string& name) {
    std::memset(&state_of(name), 0, sizeof(fixture_state));
}

// A request with every field set to something recognisable.
inline ruvo_direct_plugin_request sample_request(const std::u16string& reading) {
    ruvo_direct_plugin_request request;
    request.composition_string.assign(u"仮名");
    request.reading_string.assign(reading);
    for (std::size_t i = 0; i < request.opaque_area1.size(); ++i) {
        request.opaque_area1[i] = static_cast<std::uint8_t>(i);
        request.opaque_area2[i] = static_cast<std::uint8_t>(255 - i % 256);
    }
    request.opaque_area3.fill(3);
    request.opaque_area4.fill(4);
    request.opaque_area5.fill(5);
    request.opaque_values = {11, 22, 33};
    request.proxy_name.assign(u"proxy.example.org");
    request.proxy_port = 8080;
    request.proxy_username.assign(u"user");
    request.proxy_password.assign(u"secret");
    request.set_request_type(-7);
    request.set_requested_by_auto_search(true);
    return request;
}

inline std::string error_document(const std::string& text) {
    const std::string item = text.empty() ? "" : "\t\t<string>" + text + "</string>\n";
    return XML_HEAD + "<itemlist>\n\t<item type=\"error\">" + item + "</item>\n</itemlist>\n";
}

// A quit flag of the host's own kind, not the direct one.
class plain_quit_flag : public abstract_quit_flag {
public:
    void set(bool value) override { value_ = value; }
    bool get() const override { return value_; }

private:
    bool value_ = false;
};

// One bundle file and the load verdict expected for it.
struct load_case {
    std::string file;
    bool loads;
    u16string error_after_name;  // empty: no error text at all
};

inline std::ostream& operator<<(std::ostream& out, const load_case& value) {
    return out << value.file;
}

template <class Instance>
void expect_load_verdict(const load_case& c) {
    Instance plugin(folder(), u16(c.file));
    EXPECT_EQ(plugin.is_load(), c.loads);
    const u16string expected = c.error_after_name.empty() ? u"" : u16(c.file) + c.error_after_name;
    EXPECT_EQ(u8(plugin.get_load_error_message()), u8(expected));
}

// What the host gets back from one processing request.
struct answer {
    int return_type;
    std::string xml_data1;
    std::string xml_data2;
};

template <class Instance>
answer run(Instance& plugin, const std::u16string& reading,
           std::shared_ptr<abstract_quit_flag> quit = std::make_shared<direct_quit_flag>()) {
    auto message = plugin.alloc_ruvo_plugin_message(0, 0);
    plugin.run_processing(message, sample_request(reading), std::move(quit));
    auto data = plugin.get_plugin_receive_data(message, 42, 7);
    return {data->return_type, data->get_xml_data1(), data->get_xml_data2()};
}

// A host mistake and the fault text it must throw.
struct misuse_case {
    std::function<void()> call;
    std::string text;
};

inline void expect_fault_texts(const std::vector<misuse_case>& cases,
                               const std::string& prefix = "") {
    for (const misuse_case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception, expected " << prefix + c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), prefix + c.text);
        }
    }
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace bundle_fixtures
