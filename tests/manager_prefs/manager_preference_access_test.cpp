/*
 * Tests direct_manager_preference_access against a real preference_store whose user and system
 * roots are redirected into a temporary folder, so each test starts with every domain empty.
 * Settings are read from the current manager domain or carried forward from the newest older
 * version that has any, with key codes checked and defaults substituted. The plug-in list comes
 * from the first domain that holds a list, and installed entries are gathered from the system
 * scope of every domain and sorted by full path. Helpers create real module files, because entries
 * whose module does not exist on disk are dropped, and makeFilePath rewrites folder and name to
 * the file system's canonical spelling.
 */
#include "ruvo/manager_prefs/manager_preference_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "ruvo/platform/preference_store.hpp"
#include "ruvo/platform/string_encode.hpp"
#include "test_support.hpp"

namespace {

using ruvo_test::u16;
using ruvo_test::u8;

namespace fs = std::filesystem;
using namespace ruvo_plugin;
using dictionary = preference_value::dictionary;
using array = preference_value::array;

// The current manager domain that settings are read from and saved to; kPluginList is the domain
// searched first for the plug-in list.
constexpr const char* kCurrent = "com.tessaly.ruvo30.PluginManager";
constexpr const char* kPluginList = "com.tessaly.ruvo.Plugin2";

// For example, 22 gives "com.tessaly.ruvo22.PluginManager".
std::string version_domain(int version) {
    return "com.tessaly.ruvo" + std::to_string(version) + ".PluginManager";
}

// Members are built in declaration order, so temp exists before both environment overrides point
// into it, and access is built after the overrides are in place.
class ManagerPreferenceAccessTest : public ::testing::Test {
protected:
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env config{"XDG_CONFIG_HOME", (temp / "config").string()};
    ruvo_test::scoped_env system_root{"RUVO_SYSTEM_ROOT", (temp / "system").string()};
    direct_manager_preference_access access;

    // The canonical folder ("/" at the end) that holds the plug-in modules.
    std::string modules() const {
        // fs::canonical requires the folder to exist, so it is created first; canonicalizing
        // resolves any symbolic link in the temporary path so that it matches what the access
        // class reports.
        fs::create_directories(temp / "plugins");
        return fs::canonical(temp / "plugins").string() + "/";
    }
    // Creates a module file (or, with a "/" at the end, a module folder) below modules().
    std::string make_module(const std::string& relative) const {
        const fs::path path = fs::path(modules()) / relative;
        // A trailing "/" asks for a folder, as used for bundle modules; otherwise the parents are
        // created and a small file is written.
        if (relative.back() == '/') {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            ruvo_test::write_text_file(path, "module");
        }
        return path.string();
    }
    dictionary list_entry(const std::string& name, const std::string& folder = "") const {
        // Without a folder the entry points at modules(), which already ends in "/".
        return dictionary{{PREF_KEY_PLUGIN_PATH, folder.empty() ? modules() : folder},
                          {PREF_KEY_PLUGIN_NAME, name}};
    }

    static void write(const std::string& domain, const dictionary& content,
                      preference_scope scope = preference_scope::user) {
        // A new store is built for every call, so each read sees what is on disk and not a cached
        // copy.
        preference_store store;
        store.write_domain(content, domain, scope);
    }
    static dictionary read(const std::string& domain,
                           preference_scope scope = preference_scope::user) {
        preference_store store;
        return store.copy_domain(domain, scope);
    }
    void clear() {
        // Removing both roots empties every domain in both the user and system scopes between
        // cases.
        fs::remove_all(temp / "config");
        fs::remove_all(temp / "system");
    }

    static std::vector<std::string> names_of(
        const manager_preference_access::module_info_list& list) {
        std::vector<std::string> names;
        for (const auto& info : list) {
            // Reports only file names, so the list tests compare order and membership.
            names.push_back(u8(info->get_module_file_name()));
        }
        return names;
    }
};

// ---- settings --------------------------------------------------------------------------------

struct carry_case {
    int version;
    std::uint32_t stored_code;
    std::uint32_t read_code;
    // When false, the current domain must be left exactly as stored.
    bool carried;  // whether the current version's domain is written
};

TEST_F(ManagerPreferenceAccessTest, SettingsOfOlderVersionsAreCarriedForward) {
    // Versions 21 to 23 with the code 265 (0x109, the old Tab default) read as the default 4144,
    // while version 24 keeps 265; the code 1 is not an assignable key and reads as 4144; versions
    // 21 to 29 are carried into the current domain, while version 30 is already current and is
    // only read.
    const carry_case cases[] = {
        {23, 265, 4144, true}, {22, 265, 4144, true},      {21, 265, 4144, true},
        {24, 265, 265, true},  {29, 0x1001, 0x1001, true}, {25, 1, 4144, true},
        {30, 265, 265, false}, {30, 1, 4144, false},       {30, 4144, 4144, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(version_domain(c.version) + " code " + std::to_string(c.stored_code));
        clear();
        const dictionary stored{
            {PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE, false},
            {PREF_KEY_PLUGIN_CANDIDATE_CHANGE, c.stored_code},
            {"key_3_plugin_name", "三番のプラグイン"},
        };
        write(version_domain(c.version), stored);

        auto record = std::dynamic_pointer_cast<direct_manager_preference_data>(
            access.read_manager_preference());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->get_key_plugin_candidate_change(), c.read_code);
        EXPECT_FALSE(record->is_automatically_displayed_candidate());
        EXPECT_EQ(record->get_key_plugin_name(3), u"三番のプラグイン");
        EXPECT_EQ(record->get_key_plugin_name(1), u"");

        const dictionary current = read(kCurrent);
        if (c.carried) {
            // A carried record is saved in full: two settings plus the five key_N_plugin_name
            // entries, seven entries as in the saving test below.
            ASSERT_EQ(current.size(), 7u);
            EXPECT_TRUE(current.at(PREF_KEY_PLUGIN_CANDIDATE_CHANGE) ==
                        preference_value(c.read_code));
            EXPECT_TRUE(current.at(PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE) ==
                        preference_value(false));
            EXPECT_EQ(*current.at("key_3_plugin_name").as_string(), "三番のプラグイン");
            // The older domain is never changed.
            EXPECT_TRUE(preference_value(read(version_domain(c.version))) ==
                        preference_value(stored));
        } else {
            // In the current version a substituted code such as 1 read as 4144 is not written
            // back.
            EXPECT_TRUE(preference_value(current) == preference_value(stored));
        }
    }
}

TEST_F(ManagerPreferenceAccessTest, TheNewestVersionWithSettingsIsRead) {
    write(version_domain(25), {{PREF_KEY_PLUGIN_CANDIDATE_CHANGE, 0x1002}});
    write(version_domain(27), {{PREF_KEY_PLUGIN_CANDIDATE_CHANGE, 0x1003}});
    // 27 is the newest version holding settings, so it wins over 25 with the limit 10.
    EXPECT_EQ(get_existing_latest_version_user_pref_application_id(
                  APPLICATION_ID_CURRENT_USER_PREF, APPLICATION_ID_USER_PREF_ALL_ARR, 10),
              u"com.tessaly.ruvo27.PluginManager");
    // Only the first count domains are looked at.
    EXPECT_EQ(get_existing_latest_version_user_pref_application_id(
                  u"default", APPLICATION_ID_USER_PREF_ALL_ARR, 3),
              u"default");

    auto record =
        std::dynamic_pointer_cast<direct_manager_preference_data>(access.read_manager_preference());
    EXPECT_EQ(record->get_key_plugin_candidate_change(), 0x1003u);
    // Reading also carried the newest older settings, 0x1003, into the current domain.
    EXPECT_TRUE(read(kCurrent).at(PREF_KEY_PLUGIN_CANDIDATE_CHANGE) == preference_value(0x1003));
}

TEST_F(ManagerPreferenceAccessTest, MissingOrMistypedSettingsReadAsDefaults) {
    struct settings_case {
        const char* name;
        dictionary stored;
        bool automatic;
        std::uint32_t code;
        std::u16string first_name;
    };
    // Defaults are true for the automatic display, 4144 for the code and an empty name; any value
    // of the wrong kind falls back to its default on its own.
    const settings_case cases[] = {
        {"nothing stored", {}, true, 4144, u""},
        {"right kinds",
         {{PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE, false},
          {PREF_KEY_PLUGIN_CANDIDATE_CHANGE, 0x2061},
          {"key_1_plugin_name", "dict.pl"}},
         false,
         0x2061,
         u"dict.pl"},
        {"wrong kinds",
         {{PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE, 0},
          {PREF_KEY_PLUGIN_CANDIDATE_CHANGE, "4097"},
          {"key_1_plugin_name", 5}},
         true,
         4144,
         u""},
        {"negative code", {{PREF_KEY_PLUGIN_CANDIDATE_CHANGE, -1}}, true, 4144, u""},
        {"code beyond 32 bits",
         {{PREF_KEY_PLUGIN_CANDIDATE_CHANGE, (std::uint64_t{1} << 32) + 0x1001}},
         true,
         4144,
         u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (!c.stored.empty()) {
            write(kCurrent, c.stored);
        }
        auto record = std::dynamic_pointer_cast<direct_manager_preference_data>(
            access.read_manager_preference());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->is_automatically_displayed_candidate(), c.automatic);
        EXPECT_EQ(record->get_key_plugin_candidate_change(), c.code);
        EXPECT_EQ(record->get_key_plugin_name(1), c.first_name);
        // With no older domain present nothing is carried, so the current domain keeps exactly as
        // many entries as were stored.
        EXPECT_EQ(read(kCurrent).size(), c.stored.size());  // reading never writes here
    }
}

TEST_F(ManagerPreferenceAccessTest, SavingWritesTypedSettingsAndRejectsForeignRecords) {
    direct_manager_preference_data data;
    data.set_automatically_displayed_candidate(false);
    // The saving side also replaces a code that is not an assignable key, writing 4144 in place of
    // 1.
    data.set_key_plugin_candidate_change(1);  // not an assignable key
    for (int number = 1; number <= 5; ++number) {
        data.set_key_plugin_name(number, u"名前" + u16(std::to_string(number)));
    }
    std::shared_ptr<const manager_preference_data> copy(data.do_clone());
    access.save_manager_preference(copy);

    const dictionary saved = read(kCurrent);
    // Seven entries: the two settings and the five plug-in names numbered 1 to 5.
    ASSERT_EQ(saved.size(), 7u);
    EXPECT_EQ(saved.at(PREF_KEY_AUTOMATICALLY_DISPLAYED_CANDIDATE).as_bool(), false);
    EXPECT_EQ(saved.at(PREF_KEY_PLUGIN_CANDIDATE_CHANGE).as_uint64(), 4144u);
    EXPECT_EQ(*saved.at("key_5_plugin_name").as_string(), "名前5");

    class foreign_record : public manager_preference_data {
    public:
        manager_preference_data* do_clone() const override { return new foreign_record(*this); }
    };
    // Only direct_manager_preference_data can be saved; any other subclass gives std::bad_cast and
    // a null pointer gives std::invalid_argument.
    EXPECT_THROW(access.save_manager_preference(std::make_shared<foreign_record>()), std::bad_cast);
    EXPECT_THROW(access.save_manager_preference(nullptr), std::invalid_argument);
    // Names are numbered from 1 to 5, so 0 and 6 are out of range.
    EXPECT_THROW(data.set_key_plugin_name(6, u"x"), std::out_of_range);
    EXPECT_THROW(data.get_key_plugin_name(0), std::out_of_range);
}

// ---- the plug-in list ------------------------------------------------------------------------

TEST_F(ManagerPreferenceAccessTest, TheFirstDomainWithAListDecides) {
    struct list_case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> expected;
    };
    // Each listed module is also created on disk, because entries whose module file is missing are
    // dropped.
    auto modules_list = [&](std::vector<std::string> names) {
        array items;
        for (const auto& name : names) {
            make_module(name);
            items.push_back(list_entry(name));
        }
        return items;
    };
    std::vector<std::string> first_hundred;
    std::vector<std::string> hundred_fifty;
    for (int i = 0; i < 150; ++i) {
        char name[16];
        // Names run from p000.pl to p149.pl, zero-padded so both lists keep a fixed width.
        std::snprintf(name, sizeof name, "p%03d.pl", i);
        hundred_fifty.push_back(name);
        if (i < 100) {
            first_hundred.push_back(name);
        }
    }
    // The domains are searched in order Plugin2, version 22, version 21; the first domain that has
    // the list key decides, even when its value is empty or not an array, and only a domain
    // without the key passes the search on.
    const list_case cases[] = {
        {"at most the first 100",
         [&] {
             write(kPluginList, {{PREF_KEY_PLUGIN, modules_list(hundred_fifty)}});
         },
         first_hundred},
        {"an empty list hides older domains",
         [&] {
             write(kPluginList, {{PREF_KEY_PLUGIN, array{}}});
             write(version_domain(22), {{PREF_KEY_PLUGIN, modules_list({"old.pl"})}});
         },
         {}},
        {"a list that is no array hides older domains",
         [&] {
             write(kPluginList, {{PREF_KEY_PLUGIN, "broken"}});
             write(version_domain(22), {{PREF_KEY_PLUGIN, modules_list({"old.pl"})}});
         },
         {}},
        {"no list falls back to version 22",
         [&] {
             write(kPluginList, {{PREF_KEY_PLUGIN_COUNT, 3}});
             write(version_domain(22), {{PREF_KEY_PLUGIN, modules_list({"b.pl", "a.pl"})}});
             write(version_domain(21), {{PREF_KEY_PLUGIN, modules_list({"c.pl"})}});
         },
         {"b.pl", "a.pl"}},
        {"and then to version 21",
         [&] {
             write(version_domain(21), {{PREF_KEY_PLUGIN, modules_list({"c.pl"})}});
         },
         {"c.pl"}},
        {"missing modules and non-dictionaries are dropped",
         [&] {
             array items = modules_list({"one.pl", "two.pl"});
             // Inserted after the first entry: a string, an integer and an entry whose module file
             // was never created, and all three are skipped.
             items.insert(items.begin() + 1, {"junk", 5, list_entry("missing.pl")});
             write(kPluginList, {{PREF_KEY_PLUGIN, items}});
         },
         {"one.pl", "two.pl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.setup();
        EXPECT_EQ(names_of(access.read_plugin_info_list()), c.expected);
    }
}

TEST_F(ManagerPreferenceAccessTest, ListEntriesTakeFlagsAndTheFileSystemsSpelling) {
    make_module("real/tool.rb");
    // The entry refers to the module through a directory link, which must be reported as the
    // link's target folder.
    fs::create_directory_symlink(temp / "plugins" / "real", temp / "plugins" / "link");
    // No final "/": folder and name are joined as path components.
    dictionary linked = list_entry("tool.rb", modules() + "link");
    linked[PREF_KEY_PLUGIN_ENABLE] = true;
    linked[PREF_KEY_ONLY_INDIVIDUAL_RUN] = true;
    // The ".." in this folder is resolved only if real/sub exists, which the next line ensures
    // before the read.
    dictionary mistyped = list_entry("tool.rb", modules() + "real/sub/../");
    fs::create_directories(temp / "plugins" / "real" / "sub");
    // The flag is stored as the integer 1, which does not count as true, so this entry reads as
    // disabled.
    mistyped[PREF_KEY_PLUGIN_ENABLE] = 1;
    write(kPluginList, {{PREF_KEY_PLUGIN, array{linked, mistyped}}});

    const auto list = access.read_plugin_info_list();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& info : list) {
        EXPECT_EQ(u8(info->get_module_folder()), modules() + "real/");
        EXPECT_EQ(info->get_module_file_name(), u"tool.rb");
        // Plug-in list entries carry no insertion position and read as -1.
        EXPECT_EQ(info->get_insertion_position(), -1);
    }
    EXPECT_TRUE(list[0]->is_enabled());
    EXPECT_TRUE(list[0]->is_only_individual_run());
    EXPECT_FALSE(list[1]->is_enabled());
    EXPECT_FALSE(list[1]->is_only_individual_run());
}

TEST_F(ManagerPreferenceAccessTest, ASavedListReadsBack) {
    make_module("a.pl");
    make_module("b.py");
    auto first = std::make_shared<ruvo_direct_plugin_module_info>();
    first->set_module_folder(u16(modules()));
    first->set_module_file_name(u"a.pl");
    first->set_enabled(true);
    auto second = std::make_shared<ruvo_direct_plugin_module_info>();
    second->set_module_folder(u16(modules()));
    second->set_module_file_name(u"b.py");
    second->set_only_individual_run(true);
    auto unwritable = std::make_shared<ruvo_direct_plugin_module_info>();
    // A lone high surrogate cannot be encoded to UTF-8, so this entry cannot be written.
    unwritable->set_module_folder(std::u16string(1, char16_t(0xD800)));  // a lone surrogate
    unwritable->set_module_file_name(u"c.pl");
    access.save_plugin_info_list({first, unwritable, second});

    const dictionary saved = read(kPluginList);
    // The count records the three entries handed over, while the array holds only the two that
    // could be written, in their given order.
    EXPECT_EQ(saved.at(PREF_KEY_PLUGIN_COUNT).as_uint64(), 3u);  // entries handed over
    ASSERT_EQ(saved.at(PREF_KEY_PLUGIN).as_array()->size(), 2u);
    const dictionary& entry = *saved.at(PREF_KEY_PLUGIN).as_array()->at(0).as_dictionary();
    // A written entry holds four keys: the path, the name and the two flags.
    EXPECT_EQ(entry.size(), 4u);
    EXPECT_EQ(*entry.at(PREF_KEY_PLUGIN_PATH).as_string(), modules());

    const auto list = access.read_plugin_info_list();
    ASSERT_EQ(names_of(list), (std::vector<std::string>{"a.pl", "b.py"}));
    EXPECT_TRUE(list[0]->is_enabled());
    EXPECT_FALSE(list[0]->is_only_individual_run());
    EXPECT_FALSE(list[1]->is_enabled());
    EXPECT_TRUE(list[1]->is_only_individual_run());
}

// ---- installed plug-ins ----------------------------------------------------------------------

TEST_F(ManagerPreferenceAccessTest, InstalledEntriesOfAllDomainsComeInPathOrder) {
    make_module("a/b/x.pl");
    make_module("a/c.pl");
    const std::string a = modules() + "a/";
    // Installed entries come from the system scope of every domain; the extra DirectMode key is
    // ignored.
    write(kPluginList,
          {{PREF_KEY_PLUGIN_SETUP_INFO,
            dictionary{{"x.pl", list_entry("x.pl", a + "b/")}, {"c.pl", list_entry("c.pl", a)}}},
           {"DirectMode", true}},
          preference_scope::system);
    write(version_domain(22),
          {{PREF_KEY_PLUGIN_SETUP_INFO,
            dictionary{{"b", list_entry("b", a)},
                       {"", list_entry("c.pl", a)},  // a nameless key is skipped
                       {"gone.pl", list_entry("gone.pl", a)},
                       {"odd", "not an entry"}}}},
          preference_scope::system);
    write(version_domain(21),
          {{PREF_KEY_PLUGIN_SETUP_INFO, dictionary{{"x.pl", list_entry("x.pl", a + "b/")}}}},
          preference_scope::system);
    // The user scope holds no installed entries.
    write(kPluginList, {{PREF_KEY_PLUGIN_SETUP_INFO, dictionary{{"c.pl", list_entry("c.pl", a)}}}});

    std::vector<std::string> paths;
    for (const auto& info : access.read_plugin_setup_info_list()) {
        paths.push_back(u8(info->get_module_folder() + info->get_module_file_name()));
    }
    // Duplicates are kept, since x.pl comes from both Plugin2 and version 21, and "a/b" sorts
    // before "a/b/x.pl" because a prefix comes first, which in turn sorts before "a/c.pl" because
    // 'b' is less than 'c'.
    EXPECT_EQ(paths, (std::vector<std::string>{a + "b", a + "b/x.pl", a + "b/x.pl", a + "c.pl"}));
}

TEST_F(ManagerPreferenceAccessTest, InstalledEntriesTakeTheirFlagsAndPosition) {
    struct position_case {
        const char* module;
        std::optional<preference_value> add_position;
        int expected;
    };
    // A stored position is kept only when it fits a signed int: 5 and -3 survive; 0xFFFFFFFF reads
    // as -1 like a missing value, and a string or 2^40 also gives -1.
    const position_case cases[] = {
        {"none.pl", std::nullopt, -1},
        {"five.pl", preference_value(5u), 5},
        {"minus.pl", preference_value(-3), -3},
        {"all_ones.pl", preference_value(0xFFFFFFFFu), -1},
        {"text.pl", preference_value("7"), -1},
        {"huge.pl", preference_value(std::uint64_t{1} << 40), -1},
    };
    dictionary entries;
    for (const auto& c : cases) {
        make_module(c.module);
        dictionary entry = list_entry(c.module);
        if (c.add_position) {
            entry[PREF_KEY_ADD_POSITION] = *c.add_position;
        }
        entry[PREF_KEY_PLUGIN_ENABLE] = true;
        // Extra keys in an entry are ignored, so the default plug-in name stays empty.
        entry["plugin_data_name"] = "ignored";
        entries[c.module] = entry;
    }
    write(kPluginList, {{PREF_KEY_PLUGIN_SETUP_INFO, entries}}, preference_scope::system);

    const auto list = access.read_plugin_setup_info_list();
    ASSERT_EQ(list.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& info) {
            return info->get_module_file_name() == u16(c.module);
        });
        ASSERT_NE(found, list.end());
        EXPECT_EQ((*found)->get_insertion_position(), c.expected);
        EXPECT_TRUE((*found)->is_enabled());
        EXPECT_FALSE((*found)->is_only_individual_run());
        EXPECT_TRUE((*found)->get_default_plugin_name().empty());
    }
}

TEST_F(ManagerPreferenceAccessTest, CompareOrdersByFullPathWithPrefixesFirst) {
    auto entry = [](std::u16string folder, std::u16string name) {
        auto info = std::make_shared<ruvo_direct_plugin_module_info>();
        info->set_module_folder(folder);
        info->set_module_file_name(name);
        return std::shared_ptr<const ruvo_plugin_module_info>(info);
    };
    const manager_preference_access::ruvo_plugin_info_compare less;
    struct order_case {
        std::shared_ptr<const ruvo_plugin_module_info> first, second;
    };
    // Each pair compares the joined folder and name by unsigned UTF-16 code units: 'Z' (0x5A) is
    // before 'a' (0x61), 'z' (0x7A) is before é (0xE9), and U+1F600 begins with the surrogate
    // 0xD83D, which is below U+FF41.
    const order_case cases[] = {
        {entry(u"/a/b/", u"x.pl"), entry(u"/a/", u"c.pl")},
        {entry(u"/a/", u"b"), entry(u"/a/b/", u"x.pl")},
        {entry(u"/a/", u"Z.pl"), entry(u"/a/", u"a.pl")},                // code units, not letters
        {entry(u"/a/", u"z.pl"), entry(u"/a/", u"\u00e9.pl")},           // unsigned comparison
        {entry(u"/a/", u"\U0001F600.pl"), entry(u"/a/", u"\uff41.pl")},  // UTF-16 units
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(less(c.first, c.second));
        EXPECT_FALSE(less(c.second, c.first));
    }
    // The comparison is strict, so an entry is never less than itself.
    EXPECT_FALSE(less(cases[0].first, cases[0].first));
}

TEST_F(ManagerPreferenceAccessTest, MakeFilePathResolvesExistingFilesOnly) {
    make_module("dir/x.pl");
    make_module("dir/bundle.bundle/");
    fs::create_symlink(temp / "plugins" / "dir" / "x.pl", temp / "plugins" / "alias.pl");
    const std::string dir = modules() + "dir/";
    struct path_case {
        std::string folder, name;
        bool found;
        std::string folder_after, name_after;
    };
    // On success the folder becomes canonical with a trailing "/" and the name a bare file name: a
    // subfolder in the name moves into the folder and a link gives its target's folder and name;
    // on failure both stay as passed, and an empty name or the root folder alone finds nothing.
    const path_case cases[] = {
        {dir, "x.pl", true, dir, "x.pl"},
        {modules() + "dir", "x.pl", true, dir, "x.pl"},
        {modules() + "dir/./../dir/", "x.pl", true, dir, "x.pl"},
        {modules(), "dir/x.pl", true, dir, "x.pl"},
        {modules(), "alias.pl", true, dir, "x.pl"},
        {dir, "bundle.bundle", true, dir, "bundle.bundle"},
        {dir, "missing.pl", false, dir, "missing.pl"},
        {dir, "", false, dir, ""},
        {"/", "", false, "/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " + " + c.name);
        std::u16string folder = u16(c.folder);
        std::u16string name = u16(c.name);
        EXPECT_EQ(makeFilePath(folder, name), c.found);
        EXPECT_EQ(u8(folder), c.folder_after);
        EXPECT_EQ(u8(name), c.name_after);
    }
}

TEST_F(ManagerPreferenceAccessTest, DomainListsCopyTheirFirstEntries) {
    // The count is the number of leading entries copied; asking for 5 of the RT array yields its
    // single entry, so the count is capped by the array length.
    EXPECT_EQ(get_all_version_application_id_array(APPLICATION_ID_USER_PREF_ALL_ARR, 10).size(),
              10u);
    EXPECT_EQ(get_all_version_application_id_array(APPLICATION_ID_USER_ALL_ARR, 2),
              (std::vector<std::u16string>{u"com.tessaly.ruvo.Plugin2",
                                           u"com.tessaly.ruvo22.PluginManager"}));
    EXPECT_EQ(get_all_version_application_id_array(APPLICATION_ID_SETUP_ALL_RT_ARR, 5),
              std::vector<std::u16string>{u"com.tessaly.ruvo.RtPlugin1"});
    // With nothing stored in any domain, no preference is found and a null pointer is returned.
    EXPECT_EQ(access.get_existing_latest_version_pref(), nullptr);
}

}  // namespace
