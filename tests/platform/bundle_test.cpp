/*
 * Tests bundle loading from folders built in a fresh temporary folder: each test places an
 * Info.plist and copies of the test module in some layout, gets a bundle_reference from
 * load_library, and looks up exported functions with get_function_address. The tests show that the
 * code is loaded lazily: load_library only works out the folder and the executable path, and the
 * first lookup loads the module. So is_loaded and load_error are checked around that lookup. Other
 * tests cover reading Info.plist strings, paths that are not bundles, code that cannot load, one
 * shared bundle object per folder, and a first lookup raced from several threads.
 */
#include "ruvo/platform/bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/platform/string_encode.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
namespace utility = ruvo_plugin::utility;

using answer_function = int (*)();

// Builds a minimal XML property list with CFBundleIdentifier and CFBundleVersion.
// CFBundleExecutable is written only when `executable` is non-empty, so an empty name leaves the
// loader to take the code's name from the folder. Both values are pasted in unescaped, so the
// malformed_plist case's "<<<" makes the XML invalid.
std::string info_plist(const std::string& executable, const std::string& identifier) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n";
    if (!executable.empty()) {
        xml += "<key>CFBundleExecutable</key><string>" + executable + "</string>\n";
    }
    xml += "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n";
    // An integer, not a string: info_values_are_read expects info_string to give "" for this key.
    xml += "<key>CFBundleVersion</key><integer>3</integer>\n";
    return xml + "</dict></plist>\n";
}

// Each test gets its own `temp` folder, and the helpers create any missing parent folders, so any
// layout below a bundle folder can be built in one call.
class bundle_test : public ::testing::Test {
protected:
    // Places a copy of the test module at `relative` below `bundle`; every copy is a separate
    // file, so each bundle loads its own instance of the module.
    void place_module(const fs::path& bundle, const fs::path& relative) {
        // copy_file does not create missing folders, so the parents are made first.
        fs::create_directories((bundle / relative).parent_path());
        fs::copy_file(RUVO_TEST_BUNDLE_MODULE, bundle / relative);
    }
    void place_plist(const fs::path& bundle, const fs::path& relative, const std::string& text) {
        fs::create_directories((bundle / relative).parent_path());
        ruvo_test::write_text_file(bundle / relative, text);
    }

    ruvo_test::temp_folder temp;
};

// One bundle layout; `module` is also the path that executable_path() must report, relative to the
// bundle folder.
struct layout_case {
    const char* name;
    const char* folder;      // the bundle folder's name
    const char* plist;       // where Info.plist goes ("" for none)
    const char* executable;  // CFBundleExecutable ("" for none)
    const char* module;      // where the code goes
};

class bundle_layout : public bundle_test, public ::testing::WithParamInterface<layout_case> {};

TEST_P(bundle_layout, finds_and_loads_the_code) {
    const layout_case& c = GetParam();
    const fs::path folder = temp / c.folder;
    fs::create_directories(folder);
    if (*c.plist != '\0') {
        place_plist(folder, c.plist, info_plist(c.executable, "com.example.layout"));
    }
    place_module(folder, c.module);

    utility::bundle_reference bundle = utility::load_library(u16(folder));
    ASSERT_TRUE(bundle);
    // The path must match exactly, so it shows which of the possible code locations the loader
    // chose for this layout.
    EXPECT_EQ(bundle->executable_path(), folder / c.module);
    EXPECT_FALSE(bundle->is_loaded());  // nothing is loaded before the first lookup
    // This lookup is what loads the module; if it fails, the bundle's load_error is printed with
    // the assertion.
    auto answer = reinterpret_cast<answer_function>(
        utility::get_function_address(bundle, "ruvo_test_bundle_answer"));
    ASSERT_NE(answer, nullptr) << bundle->load_error();
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(bundle->is_loaded());
}

// name_from_folder and no_plist have no CFBundleExecutable, so the code is found from the folder
// name without its extension ("日本 語.bundle" gives Contents/Linux/日本 語). In lib_prefixed,
// "PlugCode" must be found as libPlugCode.so. In framework there is neither a plist nor a Contents
// folder, and the code sits at the top of the folder. In malformed_plist the name still comes from
// the folder ("Broken").
INSTANTIATE_TEST_SUITE_P(
    cases, bundle_layout,
    ::testing::Values(layout_case{"contents_linux", "Plug.bundle", "Contents/Info.plist",
                                  "PlugCode", "Contents/Linux/PlugCode"},
                      layout_case{"contents", "Plug.bundle", "Contents/Info.plist", "PlugCode",
                                  "Contents/PlugCode"},
                      layout_case{"folder_itself", "Plug.bundle", "Contents/Info.plist", "PlugCode",
                                  "PlugCode"},
                      layout_case{"lib_prefixed", "Plug.bundle", "Contents/Info.plist", "PlugCode",
                                  "Contents/Linux/libPlugCode.so"},
                      layout_case{"flat_resources", "Flat.bundle", "Resources/Info.plist",
                                  "FlatCode", "FlatCode"},
                      layout_case{"name_from_folder", "日本 語.bundle", "Contents/Info.plist", "",
                                  "Contents/Linux/日本 語"},
                      layout_case{"no_plist", "Bare.bundle", "", "", "Contents/Linux/Bare"},
                      layout_case{"framework", "VUDUZED.framework", "", "", "VUDUZED"},
                      layout_case{"malformed_plist", "Broken.bundle", "Contents/Info.plist", "<<<",
                                  "Contents/Linux/Broken"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(bundle_test, info_values_are_read) {
    const fs::path folder = temp / "Info.bundle";
    place_plist(folder, "Contents/Info.plist", info_plist("Code", "com.example.info"));
    place_module(folder, "Contents/Linux/Code");
    const auto bundle = utility::load_library(u16(folder));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "com.example.info");
    EXPECT_EQ(bundle->info_string("CFBundleExecutable"), "Code");
    EXPECT_EQ(bundle->info_string("CFBundleVersion"), "");  // not a string
    EXPECT_EQ(bundle->info_string("Missing"), "");
    // Contents/Resources is expected even though the test never creates that folder.
    EXPECT_EQ(bundle->resource_folder(), folder / "Contents" / "Resources");
}

// An Info.plist that would explode inside libplist (arrays that each refer twice to the next
// object; XML nested 200,000 levels) reads as no values, before any plug-in code runs.
TEST_F(bundle_test, exploding_info_plists_read_as_empty) {
    std::string bomb =
        "bplist00\xD1\x01\x02\x5F\x10\x12"
        "CFBundleIdentifier";
    // With 40 levels that each refer twice to the next, expanding every reference would reach 2^40
    // leaves.
    constexpr int kLevels = 40;
    for (int i = 0; i < kLevels; ++i) {
        bomb += "\xA2";
        bomb += static_cast<char>(i + 3);
        bomb += static_cast<char>(i + 3);
    }
    bomb += "\x09";
    const std::size_t table = bomb.size();
    bomb += static_cast<char>(8);
    bomb += static_cast<char>(11);
    for (int i = 0; i <= kLevels; ++i) {
        bomb += static_cast<char>(32 + 3 * i);
    }
    bomb += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') +
            static_cast<char>(kLevels + 3) + std::string(16, '\0');
    bomb.back() = static_cast<char>(table);
    std::string deep = "<plist><dict><key>CFBundleIdentifier</key><string>x</string><key>a</key>";
    // The 200,000 opening tags are never closed; what must still give an empty result is the
    // depth.
    for (int i = 0; i < 200000; ++i) {
        deep += "<array>";
    }
    // Both inputs are checked directly, without a bundle around them.
    for (const std::string& bytes : {bomb, deep}) {
        EXPECT_TRUE(utility::info_plist_strings(bytes).empty());
    }
    // No code is placed here: the Info.plist alone makes the folder a bundle, and the bomb leaves
    // its identifier empty.
    const fs::path folder = temp / "bomb.bundle";
    place_plist(folder, "Contents/Info.plist", bomb);
    utility::bundle_reference bundle = utility::load_library(u16(folder));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "");
    // The same dictionary without the bomb is read.
    EXPECT_EQ(
        utility::info_plist_strings(info_plist("", "com.example.fine")).at("CFBundleIdentifier"),
        "com.example.fine");
}

TEST_F(bundle_test, paths_that_are_not_bundles_give_null) {
    fs::create_directories(temp / "Empty.bundle");
    ruvo_test::write_text_file(temp / "file.bundle", "x");
    // A missing folder, an empty folder, a regular file with a bundle extension and an empty path
    // each give a null reference.
    for (const fs::path& path :
         {temp / "Missing.bundle", temp / "Empty.bundle", temp / "file.bundle", fs::path()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(utility::load_library(u16(path)));
    }
    // A null reference gives a null address rather than failing.
    EXPECT_EQ(utility::get_function_address(nullptr, "ruvo_test_bundle_answer"), nullptr);
}

TEST_F(bundle_test, missing_or_unloadable_code_gives_null_addresses) {
    struct broken_case {
        const char* folder;
        const char* executable;
        const char* code_path;  // where something is placed, or nothing
        bool real_module;       // the test module, or a text file
    };
    // "../Code" would lead from Contents/Linux to the module in Contents.
    for (const broken_case& c :
         {broken_case{"NoCode.bundle", "Code", nullptr, false},
          broken_case{"Escape.bundle", "../Code", "Contents/Code", true},
          broken_case{"Text.bundle", "Code", "Contents/Linux/Code", false}}) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = temp / c.folder;
        place_plist(folder, "Contents/Info.plist", info_plist(c.executable, "com.example.x"));
        if (c.code_path != nullptr && c.real_module) {
            place_module(folder, c.code_path);
        } else if (c.code_path != nullptr) {
            place_plist(folder, c.code_path, "not a shared object");
        }
        const auto bundle = utility::load_library(u16(folder));
        ASSERT_TRUE(bundle);  // the Info.plist makes it a bundle
        EXPECT_EQ(utility::get_function_address(bundle, "ruvo_test_bundle_answer"), nullptr);
        // A failed lookup leaves the bundle unloaded and records a non-empty reason.
        EXPECT_FALSE(bundle->is_loaded());
        EXPECT_NE(bundle->load_error(), "");
    }
}

// There is no Info.plist, so the code is found from the folder name. Unknown and empty names fail
// without spoiling a later lookup of a real name.
TEST_F(bundle_test, unknown_entry_point_gives_null) {
    const fs::path folder = temp / "Known.bundle";
    place_module(folder, "Contents/Linux/Known");
    const auto bundle = utility::load_library(u16(folder));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(utility::get_function_address(bundle, "no_such_entry_point"), nullptr);
    EXPECT_EQ(utility::get_function_address(bundle, ""), nullptr);
    EXPECT_NE(utility::get_function_address(bundle, "ruvo_test_bundle_answer"), nullptr);
}

TEST_F(bundle_test, same_folder_gives_the_same_bundle_and_it_stays_loaded) {
    const fs::path folder = temp / "Kept.bundle";
    place_module(folder, "Contents/Linux/Kept");
    utility::bundle_reference first = utility::load_library(u16(folder));
    ASSERT_TRUE(first);
    auto answer = reinterpret_cast<answer_function>(
        utility::get_function_address(first, "ruvo_test_bundle_answer"));
    ASSERT_NE(answer, nullptr);
    // The raw pointer is kept so that the next load_library can be compared against it.
    const utility::bundle* const object = first.get();

    // free_library reports success and clears the caller's reference, yet the module stays mapped,
    // so the address taken before is still callable.
    EXPECT_TRUE(utility::free_library(first));
    EXPECT_FALSE(first);      // the caller's reference is gone
    EXPECT_EQ(answer(), 42);  // the code is not

    // With a trailing slash the path must still resolve to the same object, already loaded, and
    // give the same address.
    const auto again = utility::load_library(u16(folder.string() + "/"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), object);
    EXPECT_TRUE(again->is_loaded());
    EXPECT_EQ(utility::get_function_address(again, "ruvo_test_bundle_answer"),
              reinterpret_cast<void*>(answer));
    // Freeing a null reference also reports success.
    utility::bundle_reference none;
    EXPECT_TRUE(utility::free_library(none));
}

TEST_F(bundle_test, first_load_from_many_threads_loads_once) {
    const fs::path folder = temp / "Race.bundle";
    place_module(folder, "Contents/Linux/Race");
    const auto bundle = utility::load_library(u16(folder));
    ASSERT_TRUE(bundle);

    // Each thread calls load_library itself and makes its first lookup at the same time as the
    // others.
    constexpr std::size_t THREADS = 8;
    std::vector<void*> addresses(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) {
        // `i` is captured by value so that each thread writes its own slot.
        threads.emplace_back([&, i] {
            addresses[i] = utility::get_function_address(utility::load_library(u16(folder)),
                                                         "ruvo_test_bundle_answer");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (void* address : addresses) {
        EXPECT_NE(address, nullptr);
        EXPECT_EQ(address, addresses[0]);
    }
    // The module's counter rises each time its static constructor runs, so 1 means this copy was
    // initialized once despite eight racing first loads.
    auto count = reinterpret_cast<answer_function>(
        utility::get_function_address(bundle, "ruvo_test_bundle_load_count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);
}

}  // namespace
