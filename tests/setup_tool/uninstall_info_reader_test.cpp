// Reading installed-plug-in entries back from the four setup domains, merging duplicates, the
// old domain's file lists, and the RT unique ids.

#include <gtest/gtest.h>

#include "ruvo/platform/preference_store.hpp"
#include "ruvo/setup_tool/setup_tool_utility.hpp"
#include "ruvo/setup_tool/uninstall_info_reader.hpp"
#include "setup_sandbox.hpp"

using namespace ruvo_plugin;
using namespace ruvo_plugin::setup;
using dictionary = preference_value::dictionary;
using array = preference_value::array;

namespace {

// Builds one setup-info record with the four keys the reader looks for; the file and folder arrays
// are moved into the record, so callers pass temporaries.
dictionary entry(const std::string& path, const std::string& name, array files, array folders) {
    dictionary e;
    e["plugin_path"] = path;
    e["plugin_name"] = name;
    e["install_file_sort_by_tree_deep"] = std::move(files);
    e["install_folder_sort_by_tree_deep"] = std::move(folders);
    return e;
}

// Puts the entries under the "plugin_setup_info" key and merges them into the given domain at
// system scope, so each call adds one domain's records to the sandbox's store.
void write_entries(const std::string& domain, dictionary entries) {
    dictionary values;
    values["plugin_setup_info"] = std::move(entries);
    preference_store::shared().merge_domain(values, domain, preference_scope::system);
}

// The same plug-in (path "/p/" and name "a.pl") is written under the current domain and the old
// PluginManager domain; the two merge into one record, and the "empty" entry with no files yields
// no record at all, which is why the list has exactly one item.
TEST(UninstallInfoReader, MergesTheSamePluginAcrossDomains) {
    setup_test::sandbox box;
    auto current = entry("/p/", "a.pl", {"/p/a.pl", "/p/sub/b"}, {"/p/sub/"});
    current["plugin_data_name"] = "名前";
    current["nubrel"] = "com.example.a";
    write_entries("com.tessaly.ruvo.Plugin2", {{"a.pl", current}});
    write_entries("com.tessaly.ruvo22.PluginManager",
                  {{"a-old", entry("/p/", "a.pl", {"/p/old"}, {"/p/oldsub/"})},
                   {"empty", entry("/p/", "empty.pl", {}, {})}});

    const auto list = read_plugin_uninstall_info_list(get_setup_model());
    ASSERT_EQ(list.size(), 1u);
    const auto& record = *list[0];
    // The display name and nubrel id come from the current-domain entry, because the old entry has
    // neither.
    EXPECT_EQ(record.plugin_data_name, u"名前");
    // Files and folders keep domain order: the current domain's lists first ("/p/a.pl",
    // "/p/sub/b"), then the old domain's ("/p/old").
    EXPECT_EQ(record.install_files,
              (std::vector<std::u16string>{u"/p/a.pl", u"/p/sub/b", u"/p/old"}));
    EXPECT_EQ(record.install_folders, (std::vector<std::u16string>{u"/p/sub/", u"/p/oldsub/"}));
    EXPECT_EQ(record.nubrel_ids, std::vector<std::u16string>{u"com.example.a"});
    // Every domain and key pair that fed the merged record is kept, so an uninstall can remove
    // each source record.
    const std::vector<std::pair<std::u16string, std::u16string>> keys = {
        {u"com.tessaly.ruvo.Plugin2", u"a.pl"}, {u"com.tessaly.ruvo22.PluginManager", u"a-old"}};
    EXPECT_EQ(record.setup_info_keys, keys);
    EXPECT_NE(dynamic_cast<const ruvo_plugin_direct_module_uninstall_info*>(&record), nullptr);
}

TEST(UninstallInfoReader, OldDomainListsAndDisplayNameFallback) {
    setup_test::sandbox box;
    dictionary items;
    items["plugin_files"] = array{"x.py", "Y.PY", "z.pl"};
    items["receipts_files"] = array{"r.pkg"};
    items["OTHER_FILE_PATHS"] = array{"/etc/other"};
    dictionary old;
    old["plugin_path"] = "/old/";
    old["plugin_name"] = "x.py";
    old["install_items"] = items;
    old["install_folder_sort_by_tree_deep"] = array{"/ignored/"};
    write_entries("com.tessaly.ruvo21.PluginManager", {{"x.py", old}});

    const auto list = read_plugin_uninstall_info_list(get_setup_model());
    ASSERT_EQ(list.size(), 1u);
    const std::u16string plugins = get_plugin_setup_path(false, nullptr);
    const std::u16string receipts = u"" + std::u16string(box.library().u16string()) + u"/Receipts/";
    // Each plug-in file is put under the plug-in setup path, and a ".py" name, in any case, is
    // followed by its ".pyc" companion (Y.PY gives Y.pyc). Receipts go under the sandbox's
    // Library/Receipts, and OTHER_FILE_PATHS entries are kept as given.
    const std::vector<std::u16string> files = {
        plugins + u"x.py", plugins + u"x.pyc",  plugins + u"Y.PY", plugins + u"Y.pyc",
        plugins + u"z.pl", receipts + u"r.pkg", u"/etc/other"};
    EXPECT_EQ(list[0]->install_files, files);
    EXPECT_TRUE(list[0]->install_folders.empty());
    EXPECT_EQ(list[0]->plugin_data_name, u"x.py");
}

// A value that is not an array, or a null pointer, gives an empty list. "dir.py/b" gets no ".pyc"
// because only a name ending in ".py" does, while a bare ".py" gets one.
TEST(UninstallInfoReader, ConvertArrayOfString) {
    const preference_value not_array = std::string("a.py");
    EXPECT_TRUE(convert_array_of_string(&not_array, u"/").empty());
    EXPECT_TRUE(convert_array_of_string(nullptr, u"/").empty());
    const preference_value items = array{"a.py", "dir.py/b", "c.Py", ".py"};
    EXPECT_EQ(convert_array_of_string(&items, u"/p/"),
              (std::vector<std::u16string>{u"/p/a.py", u"/p/a.pyc", u"/p/dir.py/b", u"/p/c.Py",
                                           u"/p/c.pyc", u"/p/.py", u"/p/.pyc"}));
}

// The new id is one more than the largest installed unique_id: {1, 2, 7} gives 8, and no ids or
// only 0 gives 1. In {4096, 1} the 4096 is not counted, so the result comes from the 1 and is 2.
TEST(UninstallInfoReader, RtUniqueIds) {
    struct id_case {
        std::vector<std::uint64_t> installed;
        std::uint32_t expected;
    };
    const id_case cases[] = {
        {{}, 1}, {{1, 2, 7}, 8}, {{4096, 1}, 2}, {{0}, 1}, {{0, 0, 3}, 4},
    };
    for (const auto& c : cases) {
        setup_test::sandbox box;
        dictionary entries;
        // The keys "p0", "p1", and so on keep the entries distinct, even when two share an id such
        // as 0.
        for (std::size_t i = 0; i < c.installed.size(); ++i) {
            auto e = entry("/rt/", "p" + std::to_string(i), {"/rt/p"}, {});
            e["unique_id"] = c.installed[i];
            entries["p" + std::to_string(i)] = e;
        }
        // The domain is written only when there are entries, so the empty case reads a domain with
        // no records.
        if (!entries.empty()) {
            write_entries("com.tessaly.ruvo.RtPlugin1", entries);
        }
        ruvo_plugin_rt_module_setup_info info;
        info.plugin_file_name = u"new.bundle";
        info.plugin_data_name = u"New";
        // The installed count is streamed into the failure message to show which case failed.
        EXPECT_EQ(get_setup_plugin_unique_id(info), c.expected) << c.installed.size();
    }
    // A reinstall (same file and display name, any case) keeps its id.
    setup_test::sandbox box;
    auto e = entry("/rt/", "Dict.bundle", {"/rt/Dict.bundle"}, {});
    e["plugin_data_name"] = "Dictionary";
    e["unique_id"] = 5u;
    write_entries("com.tessaly.ruvo.RtPlugin1", {{"Dict.bundle", e}});
    ruvo_plugin_rt_module_setup_info again;
    again.plugin_file_name = u"DICT.BUNDLE";
    again.plugin_data_name = u"dictionary";
    // Matching the stored file and display name case-insensitively returns the stored 5, not the 6
    // that the max-plus-one rule would give.
    EXPECT_EQ(get_setup_plugin_unique_id(again), 5u);
}

// An uninstall record matches another only when path and name are equal with case counted, so
// "A.pl" differs. A setup info matches a record by file name alone; its folder "/elsewhere/" does
// not matter.
TEST(UninstallInfoReader, MatchingRules) {
    ruvo_plugin_direct_module_uninstall_info a;
    a.plugin_path = u"/p/";
    a.plugin_name = u"a.pl";
    ruvo_plugin_direct_module_uninstall_info b = a;
    b.plugin_name = u"A.pl";
    EXPECT_TRUE(module_uninstall_info_functor(a)(a));
    EXPECT_FALSE(module_uninstall_info_functor(a)(b));
    ruvo_plugin_direct_module_setup_info setup;
    setup.plugin_file_name = u"a.pl";
    setup.plugin_folder_path = u"/elsewhere/";
    EXPECT_TRUE(module_info_functor(setup)(a));
    EXPECT_FALSE(module_info_functor(setup)(b));
}

}  // namespace
