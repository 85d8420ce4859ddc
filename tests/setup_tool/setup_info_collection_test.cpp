// Collecting a setup package: records per entry through the factory and the thread access, the
// package rules and their failure texts.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ruvo/plugin_framework/instance_factory.hpp"
#include "ruvo/setup_tool/setup_info_collection.hpp"
#include "setup_sandbox.hpp"

using namespace ruvo_plugin;
using namespace ruvo_plugin::setup;
namespace fs = std::filesystem;

namespace {

// Builds a package folder with a fake setup-tool app inside it, loads that app as the bundle and
// writes SETUPINFO.XML documents, then calls get_module_setup_info_array. Records come back in
// document order, with a loaded count and load error texts for entries that fail. Each package
// rule ends in a std::runtime_error whose text is checked exactly. Documents are read both from
// the package folder and from the app's resources folder. An oversized document must be refused
// without being read into memory.
class Collection : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears state the instance factory keeps between calls, so nothing from an earlier test
        // carries over.
        instance_factory_detail::forget_syntax_checks_for_testing();
        package = box.root() / "package";
        app = setup_test::make_fake_app(package, "ruvo_plugin_setup_tool");
        bundle = utility::load_library(to_u16(app.string()));
        ASSERT_TRUE(bundle);
    }
    static std::u16string to_u16(const std::string& text) {
        std::u16string out;
        // The paths here are ASCII.
        for (const char c : text) {
            // Casting through unsigned char avoids sign extension: byte 0xE3 becomes U+00E3, not
            // U+FFE3.
            out += static_cast<char16_t>(static_cast<unsigned char>(c));
        }
        return out;
    }
    void add_perl(const std::string& folder) { setup_test::copy_sample_perl(package / folder); }
    void write_document(const std::vector<std::pair<std::string, std::string>>& entries) {
        ruvo_test::write_text_file(package / "SETUPINFO.XML",
                                   setup_test::setup_info_document(entries));
    }

    setup_test::sandbox box;
    fs::path package;
    fs::path app;
    setup_bundle bundle;
};

TEST_F(Collection, LoadsEachKindAndKeepsDocumentOrder) {
    add_perl("Symbols");
    fs::create_directories(package / "Kana");
    fs::copy(RUVO_SAMPLE_2009_BUNDLE, package / "Kana" / "SampleKana2009.bundle",
             fs::copy_options::recursive);
    write_document(
        {{"Symbols", "symbols.pl"}, {"Kana", "SampleKana2009.bundle"}, {"Missing", "missing.pl"}});

    const module_setup_info_array result = get_module_setup_info_array(bundle, get_setup_model());
    ASSERT_EQ(result.setup_infos.size(), 3u);
    // Three records but only two loaded; the entry whose file is missing is still returned.
    EXPECT_EQ(result.loaded_count, 2);

    const auto& perl = *result.setup_infos[0];
    EXPECT_TRUE(perl.is_loaded);
    // Folder paths end with '/'.
    EXPECT_EQ(perl.plugin_folder_path, to_u16((package / "Symbols").string() + "/"));
    EXPECT_EQ(perl.plugin_file_name, u"symbols.pl");
    EXPECT_EQ(perl.plugin_data_name, u"記号辞書 (Perl)");
    EXPECT_EQ(perl.module_type, u"Perl");
    const auto* direct = dynamic_cast<const ruvo_plugin_direct_module_setup_info*>(&perl);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->plugin_enable);

    EXPECT_EQ(result.setup_infos[1]->module_type, u"BUNDLE2009");
    EXPECT_EQ(result.setup_infos[1]->plugin_data_name, u"Sample kana converter (2009 interface)");

    const auto& missing = *result.setup_infos[2];
    EXPECT_FALSE(missing.is_loaded);
    // An entry that cannot be loaded uses its file name as its data name.
    EXPECT_EQ(missing.plugin_data_name, u"missing.pl");
    ASSERT_FALSE(result.load_errors.empty());
    for (const auto& text : result.load_errors) {
        EXPECT_EQ(text, u"missing.pl : [SCRIPT] ファイルが見つかりませんでした");
    }
}

TEST_F(Collection, PackageFolderDotAndBothDocuments) {
    // Here the sample script lies directly in the package folder, matching the "." entry.
    setup_test::copy_sample_perl(package);
    write_document({{".", "symbols.pl"}});
    add_perl("Inner");
    ruvo_test::write_text_file(app / "Contents" / "Resources" / "SETUPINFO.XML",
                               setup_test::setup_info_document({{"Inner", "symbols.pl"}}));
    // The inner document's folder is its own (the resources folder), where nothing lies.
    const auto result = get_module_setup_info_array(bundle, get_setup_model());
    ASSERT_EQ(result.setup_infos.size(), 2u);
    // "." maps to the package folder itself, with no "./" component.
    EXPECT_EQ(result.setup_infos[0]->plugin_folder_path, to_u16(package.string() + "/"));
    EXPECT_TRUE(result.setup_infos[0]->is_loaded);
    // Records from the package document come first, then those from the resources document.
    EXPECT_EQ(result.setup_infos[1]->plugin_folder_path,
              to_u16((app / "Contents" / "Resources" / "Inner").string() + "/"));
    EXPECT_FALSE(result.setup_infos[1]->is_loaded);
}

TEST_F(Collection, PackageRulesFailWithTheirTexts) {
    struct rule_case {
        std::string document;
        const char* text;
    };
    const std::string prefix = "error : Cruvo_plugin_setup_toolApp::InitInstance() ";
    // Folder and file names are compared without regard to case: "Folder" and "FOLDER", or "x.pl"
    // and "X.PL", count as duplicates. Two empty folder names also collide. A ".." folder, a '/'
    // in a folder name and "../" in a file name are each rejected.
    const rule_case cases[] = {
        {"<a><setup_info><data_folder_name>x</a>", "xml_access->parse() error."},
        {setup_test::setup_info_document({{"Folder", "a.pl"}, {"FOLDER", "b.pl"}}),
         "data_folder_map.find() error."},
        {setup_test::setup_info_document({{"A", "x.pl"}, {"B", "X.PL"}}),
         "plugin_file_name_map.find() error."},
        {setup_test::setup_info_document({{"", ""}, {"", "b.pl"}}),
         "data_folder_map.find() error."},
        {setup_test::setup_info_document({{"..", "a.pl"}}), "data folder name error."},
        {setup_test::setup_info_document({{"a/b", "a.pl"}}),
         "ruvo_plugin::utility::check_file_spec() error."},
        {setup_test::setup_info_document({{"a", "../a.pl"}}),
         "ruvo_plugin::utility::check_file_spec() error."},
    };
    for (const auto& c : cases) {
        ruvo_test::write_text_file(package / "SETUPINFO.XML", c.document);
        try {
            get_module_setup_info_array(bundle, get_setup_model());
            // A case that is wrongly accepted is recorded, and the loop moves on to the next case.
            ADD_FAILURE() << "accepted: " << c.document;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), prefix + c.text) << c.document;
        }
    }
}

// A document larger than the XML readers take is refused before it is read: 400 MiB of holes
// cost no disk space, but read whole they would cost 400 MiB of memory.
TEST_F(Collection, OversizedDocumentIsRefusedBeforeItIsRead) {
    const fs::path document = package / "SETUPINFO.XML";
    write_document({{"Symbols", "symbols.pl"}});
    // 400 << 20 = 419,430,400 bytes; extending the file this way adds a hole rather than written
    // data.
    fs::resize_file(document, std::uintmax_t{400} << 20);
    // The memory high-water mark is measured in a child of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        // ru_maxrss is a high-water mark, so the growth is measured as after minus before.
        getrusage(RUSAGE_SELF, &before);
        int code = 0;
        try {
            get_module_setup_info_array(bundle, get_setup_model());
            code = 2;
        } catch (const std::runtime_error& error) {
            code = std::string(error.what()) ==
                           "error : Cruvo_plugin_setup_toolApp::InitInstance() xml_access->parse() "
                           "error."
                       ? 0
                       : 3;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // 100 × 1024 KiB is 100 MiB: well above a normal run, well below the 400 MiB a full read
        // would need.
        if (after.ru_maxrss - before.ru_maxrss > 100 * 1024) {  // KiB
            code = 4;
        }
        // _exit leaves the child without running the test framework's exit handlers, which belong
        // to the parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: accepted, 3: another error, 4: the document was read whole";
}

TEST_F(Collection, NoDocumentAndEmptyDocument) {
    // With no document at all, the result is empty and nothing is thrown.
    auto result = get_module_setup_info_array(bundle, get_setup_model());
    EXPECT_TRUE(result.setup_infos.empty());
    EXPECT_EQ(result.loaded_count, 0);
    // An empty document is also accepted and gives no records.
    write_document({});
    result = get_module_setup_info_array(bundle, get_setup_model());
    EXPECT_TRUE(result.setup_infos.empty());
}

}  // namespace
