// The helper's preference and update-ticket commands, with Python's plistlib as the reader.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper_test_fixture.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/setup_helper/helper_commands.hpp"
#include "ruvo/setup_helper/update_ticket_store.hpp"

namespace fs = std::filesystem;
using ruvo_plugin::preference_value;
using ruvo_test::write_text_file;

namespace {

// Fixture for one preference domain on top of the shared helper fixture. Its helpers use the
// sandbox that SetUp creates, so they work only inside a test body.
class HelperPreferences : public ruvo_test::helper_test {
protected:
    // The domain's plist sits in the sandbox's Library/Preferences and is named after the domain
    // plus ".plist", so domain "X" maps to Library/Preferences/X.plist.
    fs::path domain_file(const std::string& domain) {
        return sandbox().library() / "Preferences" / (domain + ".plist");
    }
    // Wraps the XML in a plist header and writes it to one fixed file outside the sandbox root.
    // Each call therefore overwrites the previous overlay, so a test hands the returned path to
    // the helper before it writes the next one.
    fs::path overlay(const std::string& xml_body) {
        const fs::path file = sandbox().outside() / ".overlay";
        write_text_file(
            file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xml_body +
                      "</plist>\n");
        return file;
    }
    // Reads the domain back with Python's plistlib, so expected values are JSON strings with
    // sorted keys; a missing or unreadable file yields "".
    std::string stored(const std::string& domain) {
        return ruvo_test::plistlib_json(domain_file(domain));
    }
};

const std::string kDomain = "com.tessaly.ruvo.Plugin2";

// The second overlay's dictionaries merge into the first: A is added, and B keeps "old" while
// "name" becomes "b2". The array and the boolean are replaced outright, so "list" ends as ["3"],
// not ["1", "2", "3"].
TEST_F(HelperPreferences, SetupMergesDictionariesAndReplacesEverythingElse) {
    ASSERT_EQ(helper({"setup_userDefault",
                      overlay("<dict><key>plugin_setup_info</key><dict><key>B</key><dict>"
                              "<key>name</key><string>b</string><key>old</key><true/></dict>"
                              "</dict><key>list</key><array><string>1</string><string>2</string>"
                              "</array><key>DirectMode</key><false/></dict>")
                          .string(),
                      kDomain})
                  .status,
              0);
    ASSERT_EQ(helper({"setup_userDefault",
                      overlay("<dict><key>plugin_setup_info</key><dict><key>A</key><dict>"
                              "<key>name</key><string>a</string></dict><key>B</key><dict>"
                              "<key>name</key><string>b2</string></dict></dict><key>list</key>"
                              "<array><string>3</string></array><key>DirectMode</key><true/>"
                              "</dict>")
                          .string(),
                      kDomain})
                  .status,
              0);
    EXPECT_EQ(stored(kDomain),
              R"({"DirectMode": true, "list": ["3"], "plugin_setup_info": {"A": {"name": "a"}, )"
              R"("B": {"name": "b2", "old": true}}})");
    // Only the permission bits are compared: the domain file must be readable by everyone and
    // writable only by its owner.
    struct stat info {};
    ASSERT_EQ(::stat(domain_file(kDomain).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Each body must make the helper exit with 1 and leave every file below the sandbox as it was: an
// array at the top, truncated XML, and an empty plist element.
TEST_F(HelperPreferences, SetupRefusesWhatIsNotADictionary) {
    for (const std::string& body : {std::string("<array><string>x</string></array>"),
                                    std::string("<dict><key>unterminated"), std::string("")}) {
        const fs::path file = overlay(body);
        // The snapshot is taken after overlay wrote its file, so the overlay is part of "before"
        // and only the helper's changes would show.
        auto before = snapshot();
        EXPECT_EQ(helper({"setup_userDefault", file.string(), kDomain}).status, 1) << body;
        EXPECT_EQ(snapshot(), before) << body;
    }
    // A path that does not exist is refused the same way.
    EXPECT_EQ(
        helper({"setup_userDefault", (sandbox().outside() / "missing").string(), kDomain}).status,
        1);
}

// A file of exactly 16 MiB (16777216 bytes) is accepted and one byte more is refused. The cases
// run in that order, so the stored content comes from the accepted case alone.
TEST_F(HelperPreferences, SetupReadsPropertyListsUpToTheSizeLimit) {
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    const std::string body = "<dict><key>k</key><string>v</string></dict>";
    struct {
        std::size_t size;
        int status;
    } const cases[] = {{kLimit, 0}, {kLimit + 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path file = overlay(body);
        // Trailing white space keeps the list valid at any size.
        const std::size_t written = fs::file_size(file);
        // The header and body must already be shorter than the target size, or c.size - written
        // would wrap around as an unsigned value.
        ASSERT_LT(written, c.size);
        {
            // Append mode keeps the plist at the front, and the block's end closes and flushes the
            // stream before the size is checked.
            std::ofstream out(file, std::ios::app | std::ios::binary);
            out << std::string(c.size - written, ' ');
        }
        ASSERT_EQ(fs::file_size(file), c.size);
        EXPECT_EQ(helper({"setup_userDefault", file.string(), kDomain}).status, c.status);
    }
    // The refused second case left the domain as the first case wrote it.
    EXPECT_EQ(stored(kDomain), R"({"k": "v"})");
}

TEST_F(HelperPreferences, UninstallOfOneEntryAndOfAllKeys) {
    // A domain without keys: nothing to remove from.
    EXPECT_EQ(helper({"uninstall_userDefault", kDomain, "A"}).status, 1);
    // The refused removal must not create the domain file as a side effect.
    EXPECT_FALSE(fs::exists(domain_file(kDomain)));
    // Unlike the single-entry removal, clearing every key of an absent domain succeeds, and it
    // still creates no file.
    EXPECT_EQ(helper({"uninstall_all_userDefault", kDomain}).status, 0);
    EXPECT_FALSE(fs::exists(domain_file(kDomain)));

    ASSERT_EQ(helper({"setup_userDefault",
                      overlay("<dict><key>plugin_setup_info</key><dict><key>A</key><dict/>"
                              "<key>B</key><dict/></dict><key>DirectMode</key><true/></dict>")
                          .string(),
                      kDomain})
                  .status,
              0);
    const std::string all = R"({"DirectMode": true, "plugin_setup_info": {"A": {}, "B": {}}})";
    ASSERT_EQ(stored(kDomain), all);
    // An absent key rewrites the domain unchanged.
    EXPECT_EQ(helper({"uninstall_userDefault", kDomain, "C"}).status, 0);
    EXPECT_EQ(stored(kDomain), all);
    // Removing A deletes only that entry of plugin_setup_info; B and DirectMode stay.
    EXPECT_EQ(helper({"uninstall_userDefault", kDomain, "A"}).status, 0);
    EXPECT_EQ(stored(kDomain), R"({"DirectMode": true, "plugin_setup_info": {"B": {}}})");

    // Clearing all keys leaves an empty dictionary in the file rather than removing the file, as
    // "{}" shows.
    EXPECT_EQ(helper({"uninstall_all_userDefault", kDomain}).status, 0);
    EXPECT_EQ(stored(kDomain), "{}");
}

// A product's ticket needs a ticket for the named parent and takes the parent's key with the
// requested version. A product that already has a ticket keeps its key and only changes its
// version.
TEST_F(HelperPreferences, TicketsFollowTheRegistrationRules) {
    const fs::path store = sandbox().ticket_store();
    // No ticket for the product or its parent: nothing stored.
    EXPECT_EQ(
        helper({"run_updateTicket", "com.example.plugin", "1.0", "com.example.parent"}).status, 1);
    // The refused update writes no store and creates none of its folders.
    EXPECT_FALSE(fs::exists(store));
    // Deleting an absent ticket succeeds.
    EXPECT_EQ(helper({"run_delete_individual_ticket", "com.example.plugin"}).status, 0);

    // The parent's ticket, as the update service would have written it; a plain file named
    // "Tessaly" stands where the store's folder belongs.
    write_text_file(sandbox().library() / "Preferences" / "Tessaly", "in the way");
    // storeTicket runs in this process rather than through the helper. It must replace the plain
    // file standing at the store's folder with a directory, as the next check shows.
    ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.parent", "3.0", "KEY-PARENT",
                                                       std::nullopt));
    EXPECT_TRUE(fs::is_directory(sandbox().library() / "Preferences" / "Tessaly"));
    EXPECT_EQ(
        helper({"run_updateTicket", "com.example.plugin", "1.0", "com.example.parent"}).status, 0);
    // An existing ticket keeps its key, whatever the parent's.
    ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.other", "1.0", "KEY-OTHER",
                                                       std::nullopt));
    // com.example.plugin already holds KEY-PARENT, so updating it against com.example.other
    // changes only its version, to 2.0.
    EXPECT_EQ(helper({"run_updateTicket", "com.example.plugin", "2.0", "com.example.other"}).status,
              0);
    EXPECT_EQ(ruvo_test::plistlib_json(store),
              R"({"com.example.other": {"application_key": "KEY-OTHER", "version": "1.0"}, )"
              R"("com.example.parent": {"application_key": "KEY-PARENT", "version": "3.0"}, )"
              R"("com.example.plugin": {"application_key": "KEY-PARENT", "version": "2.0"}})");
    // Checks the store file and the two folders above it: the folders must have mode 0755 and the
    // file 0644.
    for (const fs::path& path : {store, store.parent_path(), store.parent_path().parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, fs::is_directory(path) ? 0755u : 0644u) << path;
    }

    // Deleting one ticket removes only that entry and rewrites the rest unchanged.
    EXPECT_EQ(helper({"run_delete_individual_ticket", "com.example.plugin"}).status, 0);
    EXPECT_EQ(ruvo_test::plistlib_json(store),
              R"({"com.example.other": {"application_key": "KEY-OTHER", "version": "1.0"}, )"
              R"("com.example.parent": {"application_key": "KEY-PARENT", "version": "3.0"}})");
}

// Whether storeTicket finishes within ten seconds, run in a child process so that a writer
// blocked for good fails the test instead of hanging it.
bool ticket_stored_in_time() {
    // The child leaves with _exit, so it runs no atexit handlers and flushes no stdio buffers
    // inherited from the test process.
    const pid_t child = fork();
    if (child == 0) {
        const bool stored = ruvo_plugin::setup_helper::storeTicket("com.example.plugin", "1.0",
                                                                   "KEY", std::nullopt);
        _exit(stored ? 0 : 1);
    }
    int status = -1;
    // waitpid with WNOHANG returns 0 while the child is still running, so the check becomes true
    // once the child has ended or waitpid reports an error.
    const bool ended = ruvo_test::eventually([&] { return waitpid(child, &status, WNOHANG) != 0; });
    if (!ended) {
        // The child is killed and then reaped so no zombie is left, and the store counts as not
        // written in time.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    // True only for a normal exit with status 0, which the child uses when storeTicket returned
    // true.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every user can open the store's folder: a lock there could be held by anyone. Writers lock a
// file of their own instead, so another user's lock on the folder blocks nothing.
TEST_F(HelperPreferences, AnotherUserCannotHoldTheTicketWriters) {
    const fs::path store = sandbox().ticket_store();
    ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.parent", "3.0", "KEY-PARENT",
                                                       std::nullopt));
    // The callback runs as another user and counts how many of the two paths it could open and
    // lock exclusively without waiting. Only the folder should be lockable, so the expected answer
    // is 1.
    ruvo_test::other_user_process holder(65534, [&] {
        int taken = 0;
        for (const fs::path& path :
             {store.parent_path(), store.parent_path() / ".tessaly.tix.lock"}) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // LOCK_NB makes a lock held elsewhere count as not taken instead of blocking the other
            // user's process.
            taken += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        }
        return taken;
    });
    EXPECT_EQ(holder.answer(), 1) << "the folder only";
    // The write must still finish, which holds only if writers lock their own file and not the
    // folder.
    EXPECT_TRUE(ticket_stored_in_time());
}

// A writer that still finds the lock held after its wait gives up with a clear error.
TEST_F(HelperPreferences, TicketWritersWaitABoundedTime) {
    using namespace std::chrono_literals;
    const fs::path store = sandbox().ticket_store();
    ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.parent", "3.0", "KEY-PARENT",
                                                       std::nullopt));
    // flock locks belong to the open file description, so the separate open that storeTicket makes
    // in this same process still conflicts with this lock.
    const int held =
        ::open((store.parent_path() / ".tessaly.tix.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Shortens the writers' wait so the refusal comes quickly. The {} passed after the lock is
    // released goes with a final store that must succeed.
    ruvo_plugin::setup_helper::set_update_ticket_lock_wait({3, 10ms});
    try {
        // storeTicket must throw a runtime_error naming the given-up wait. Reaching the next line
        // means it returned, whether it stored or not.
        ruvo_plugin::setup_helper::storeTicket("com.example.plugin", "1.0", "KEY", std::nullopt);
        ADD_FAILURE() << "stored while another writer held the lock";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("gave up waiting"), std::string::npos)
            << error.what();
    }
    ::close(held);
    // The close above released the lock, so the same store now succeeds.
    ruvo_plugin::setup_helper::set_update_ticket_lock_wait({});
    EXPECT_TRUE(
        ruvo_plugin::setup_helper::storeTicket("com.example.plugin", "1.0", "KEY", std::nullopt));
}

// A damaged store is kept aside under a numbered name, never over an earlier copy.
TEST_F(HelperPreferences, DamagedTicketStoresAreKeptAsNumberedCopies) {
    const fs::path store = sandbox().ticket_store();
    ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.parent", "3.0", "KEY-PARENT",
                                                       std::nullopt));
    // Each round overwrites the store with text that is not a plist. The following storeTicket
    // must move that text aside under the next free name (.corrupt, then .corrupt.1, then
    // .corrupt.2) and then write a fresh store.
    const std::vector<std::string> kept = {".corrupt", ".corrupt.1", ".corrupt.2"};
    for (const std::string& suffix : kept) {
        write_text_file(store, "damaged " + suffix);
        ASSERT_TRUE(ruvo_plugin::setup_helper::storeTicket("com.example.plugin", "1.0", "KEY",
                                                           std::nullopt));
    }
    // Each copy holds the text of its own round, which shows that no move replaced an earlier
    // copy.
    for (const std::string& suffix : kept) {
        EXPECT_EQ(ruvo_test::read_text_file(store.string() + suffix), "damaged " + suffix);
    }
    // The parent's ticket was lost with the first damaged store, so only the last ticket remains.
    EXPECT_EQ(ruvo_test::plistlib_json(store),
              R"({"com.example.plugin": {"application_key": "KEY", "version": "1.0"}})");
}

// Dictionaries on both sides merge key by key at any depth, so "d"."y" gains q beside p. Any other
// overlay value replaces the base value even when the type differs: "a" becomes [3] and "s"
// becomes a dictionary. Keys found only in the base, such as "kept", survive.
TEST(HelperMerge, MergesDictionariesKeyByKey) {
    using dictionary = preference_value::dictionary;
    const dictionary base{{"d", dictionary{{"x", 1}, {"y", dictionary{{"p", 1}}}}},
                          {"a", preference_value::array{1, 2}},
                          {"s", "text"},
                          {"kept", true}};
    const dictionary overlay{{"d", dictionary{{"y", dictionary{{"q", 2}}}, {"z", 3}}},
                             {"a", preference_value::array{3}},
                             {"s", dictionary{{"now", "a dictionary"}}}};
    const dictionary expected{
        {"d", dictionary{{"x", 1}, {"y", dictionary{{"p", 1}, {"q", 2}}}, {"z", 3}}},
        {"a", preference_value::array{3}},
        {"s", dictionary{{"now", "a dictionary"}}},
        {"kept", true}};
    EXPECT_EQ(ruvo_plugin::setup_helper::obj_recursive_merge(base, overlay), expected);
}

TEST(HelperPropertyList, ReadsOnlyDictionariesOfSensibleDepth) {
    using ruvo_plugin::setup_helper::read_user_property_list;
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    EXPECT_TRUE(read_user_property_list(head + "<dict/></plist>"));
    EXPECT_FALSE(read_user_property_list(head + "<string>x</string></plist>"));
    EXPECT_FALSE(read_user_property_list("not a property list"));
    // The parser underneath would abort on a NUL byte in XML text or in a binary list's key;
    // the setup tool writes XML only.
    EXPECT_FALSE(read_user_property_list(std::string("bplist00\xd1\x01\x02", 11)));
    // The explicit length 29 ends the string just after "a\0b". A const char* constructor would
    // stop at the NUL.
    EXPECT_FALSE(read_user_property_list(head + std::string("<dict><key>k</key><string>a\0b", 29) +
                                         "</string></dict></plist>"));
    // A NUL written as a character reference must be refused too.
    EXPECT_FALSE(
        read_user_property_list(head + "<dict><key>k</key><string>a&#0;b</string></dict></plist>"));
    // One hundred nested dictionaries, each opened with "<dict><key>k</key>", must be refused,
    // while the single <dict/> above was accepted.
    std::string deep = head;
    for (int level = 0; level < 100; ++level) {
        deep += "<dict><key>k</key>";
    }
    deep += "<true/>";
    for (int level = 0; level < 100; ++level) {
        deep += "</dict>";
    }
    EXPECT_FALSE(read_user_property_list(deep + "</plist>"));
}

}  // namespace
