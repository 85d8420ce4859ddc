/*
 * Exercises preference_store, which keeps each domain as a property-list file in a user or a
 * system scope folder. The tests cover file locations and modes, a round trip of every value kind,
 * the per-store read cache and synchronize, and recursive merges. They also cover damaged and
 * oversized files, which read as empty and are moved aside on the next write, exploding files,
 * refused input and writer locking. Further tests cover threads and processes, writers killed
 * mid-write, symbolic links, and exchange with Python's plistlib. The fixture points both scopes
 * into a temporary folder, and read_fresh gives a view free of any cache.
 */
#include "ruvo/platform/preference_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ruvo_plugin::preference_scope;
using ruvo_plugin::preference_store;
using ruvo_plugin::preference_value;
using dictionary = preference_value::dictionary;
using array = preference_value::array;

constexpr const char* kDomain = "com.ruvo.test.Store";

// Builds a time point from calendar fields counted as UTC through sys_days, so results do not
// depend on the local time zone.
preference_value::date utc(int year, unsigned month, unsigned day, int hour, int minute,
                           int second) {
    using namespace std::chrono;
    return preference_value::date(
        sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) +
        hours(hour) + minutes(minute) + seconds(second));
}

// Every byte value from 0 to 255 once, in order.
preference_value::data all_bytes() {
    preference_value::data bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    return bytes;
}

// One value of every kind, with the awkward corners of each.
dictionary sample_domain() {
    // Covers the ends of the signed and unsigned integer ranges, empty strings, data, arrays and
    // dictionaries, XML-special characters, a newline inside a key, and nested containers.
    return dictionary{
        {"string", "日本語 <&> \"quoted\" 'single'"},
        {"empty string", ""},
        {"multi\nline", "tab\tand\nnewline"},
        {"true", true},
        {"false", false},
        {"int min", std::numeric_limits<std::int64_t>::min()},
        {"minus one", -1},
        {"zero", 0},
        {"uint max", std::numeric_limits<std::uint64_t>::max()},
        {"real", 0.1},
        {"big real", -2.5e300},
        {"data", all_bytes()},
        {"empty data", preference_value::data{}},
        {"date", utc(2023, 3, 1, 12, 0, 0)},
        {"old date", utc(1999, 12, 31, 23, 59, 59)},
        {"array", array{1, "two", array{3.5}, dictionary{{"k", false}}}},
        {"empty array", array{}},
        {"dict", dictionary{{"inner", dictionary{{"deep", "x"}}}, {"n", 7u}}},
        {"empty dict", dictionary{}},
    };
}

class PreferenceStoreTest : public ::testing::Test {
protected:
    ruvo_test::temp_folder temp;
    ruvo_test::scoped_env config{"XDG_CONFIG_HOME", (temp / "config").string()};
    ruvo_test::scoped_env system_root{"RUVO_SYSTEM_ROOT", (temp / "system").string()};

    // The paths the store is expected to use: the program's folder under XDG_CONFIG_HOME for the
    // user scope and the root's Library/Preferences for the system scope, each file named after
    // the domain with .plist added.
    fs::path user_file(const std::string& domain = kDomain) const {
        return temp / "config" / "ruvo" / (domain + ".plist");
    }
    fs::path system_file(const std::string& domain = kDomain) const {
        return temp / "system" / "Library" / "Preferences" / (domain + ".plist");
    }
    // What a fresh process would read.
    static dictionary read_fresh(const std::string& domain = kDomain,
                                 preference_scope scope = preference_scope::user) {
        // A new store has an empty cache, so this reads the file as it is on disk.
        preference_store store;
        return store.copy_domain(domain, scope);
    }
    // Names containing .tmp- are temporary files that a write left behind.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_F(PreferenceStoreTest, FilesLiveInTheScopeFoldersWithPrivateUserModes) {
    EXPECT_EQ(preference_store::domain_file(kDomain, preference_scope::user), user_file());
    EXPECT_EQ(preference_store::domain_file(kDomain, preference_scope::system), system_file());

    preference_store store;
    store.set_value("k", "user", kDomain, preference_scope::user);
    store.set_value("k", "system", kDomain, preference_scope::system);

    struct stat info {};
    ASSERT_EQ(stat(user_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(user_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(system_file().c_str(), &info), 0);
    // The system file is readable by everyone at 0644, unlike the private user file.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(*read_fresh(kDomain, preference_scope::user).at("k").as_string(), "user");
    EXPECT_EQ(*read_fresh(kDomain, preference_scope::system).at("k").as_string(), "system");
    EXPECT_TRUE(leftovers(user_file().parent_path()).empty());
}

TEST_F(PreferenceStoreTest, EveryKindSurvivesTheFile) {
    const dictionary sample = sample_domain();
    preference_store store;
    for (const auto& [key, value] : sample) {
        store.set_value(key, value, kDomain, preference_scope::user);
    }
    const dictionary back = read_fresh();
    ASSERT_EQ(back.size(), sample.size());
    for (const auto& [key, value] : sample) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(back.count(key));
        EXPECT_TRUE(back.at(key) == value);
    }
    // The kinds are checked separately: the unsigned maximum must come back unsigned and the
    // signed minimum signed.
    EXPECT_EQ(back.at("uint max").get_kind(), preference_value::kind::unsigned_integer);
    EXPECT_EQ(back.at("int min").get_kind(), preference_value::kind::integer);
}

TEST_F(PreferenceStoreTest, KeysAreListedRemovedAndDomainsDeleted) {
    preference_store store;
    store.write_domain({{"b", 1}, {"a", 2}, {"c", 3}}, kDomain, preference_scope::user);
    // Keys are listed sorted, not in the order they were written.
    EXPECT_EQ(store.copy_key_list(kDomain, preference_scope::user),
              (std::vector<std::string>{"a", "b", "c"}));

    // remove_value reports whether the key was there: true the first time, then false.
    EXPECT_TRUE(store.remove_value("b", kDomain, preference_scope::user));
    EXPECT_FALSE(store.remove_value("b", kDomain, preference_scope::user));
    EXPECT_EQ(read_fresh().size(), 2u);
    EXPECT_FALSE(store.copy_value("b", kDomain, preference_scope::user));

    // remove_domain deletes the file and returns false once there is no domain left to delete.
    EXPECT_TRUE(store.remove_domain(kDomain, preference_scope::user));
    EXPECT_FALSE(fs::exists(user_file()));
    EXPECT_TRUE(store.copy_key_list(kDomain, preference_scope::user).empty());
    EXPECT_FALSE(store.remove_domain(kDomain, preference_scope::user));
}

TEST_F(PreferenceStoreTest, ReadsComeFromTheCacheUntilSynchronised) {
    preference_store reader;
    preference_store writer;
    writer.set_value("k", 1, kDomain, preference_scope::user);
    // The reader's first read loads and caches the file. The writer's second value stays hidden
    // from the reader until synchronize reloads.
    EXPECT_TRUE(*reader.copy_value("k", kDomain, preference_scope::user) == preference_value(1));

    writer.set_value("k", 2, kDomain, preference_scope::user);
    EXPECT_TRUE(*reader.copy_value("k", kDomain, preference_scope::user) == preference_value(1));
    EXPECT_TRUE(reader.synchronize(kDomain, preference_scope::user));
    EXPECT_TRUE(*reader.copy_value("k", kDomain, preference_scope::user) == preference_value(2));

    // A write merges into what is on disk, not into a stale cache.
    writer.set_value("other", true, kDomain, preference_scope::user);
    // The reader's cache lacks other, yet the domain ends with k, other and mine, so a write
    // merges into the file on disk rather than writing out the cache.
    reader.set_value("mine", true, kDomain, preference_scope::user);
    EXPECT_EQ(read_fresh().size(), 3u);
}

TEST_F(PreferenceStoreTest, MergeJoinsDictionariesAndReplacesEverythingElse) {
    preference_store store;
    store.write_domain({{"plugin_setup_info", dictionary{{"A", dictionary{{"x", 1}, {"y", 2}}}}},
                        {"list", array{1, 2, 3}},
                        {"flag", true}},
                       kDomain, preference_scope::user);
    // Dictionaries merge key by key at every level, so A keeps x and takes the new y. Arrays and
    // values of every other kind are replaced whole, even when the kind changes.
    store.merge_domain({{"plugin_setup_info",
                         dictionary{{"A", dictionary{{"y", 20}}}, {"B", dictionary{{"x", 5}}}}},
                        {"list", array{9}},
                        {"flag", "now a string"}},
                       kDomain, preference_scope::user);

    const dictionary expected{
        {"plugin_setup_info",
         dictionary{{"A", dictionary{{"x", 1}, {"y", 20}}}, {"B", dictionary{{"x", 5}}}}},
        {"list", array{9}},
        {"flag", "now a string"}};
    EXPECT_TRUE(preference_value(read_fresh()) == preference_value(expected));
}

TEST_F(PreferenceStoreTest, DamagedFilesReadEmptyAndAreKeptAsideBeforeAWrite) {
    struct damaged_case {
        const char* name;
        std::string bytes;
    };
    // 300 nested arrays, deeper than the store accepts.
    std::string deep;
    for (int i = 0; i < 300; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 300; ++i) {
        deep += "</array>";
    }
    const damaged_case cases[] = {
        {"text", "this is not a property list"},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"array at the top", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"broken UTF-8",
         "<plist version=\"1.0\"><dict><key>a</key><string>\xff\xfe</string></dict></plist>"},
        {"nested too deeply",
         "<plist version=\"1.0\"><dict><key>a</key>" + deep + "</dict></plist>"},
        {"binary header only", "bplist00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(user_file().parent_path());
        // Removing the previous case's copy keeps this case's bytes at .corrupt itself; otherwise
        // they would land at .corrupt.1, as EveryDamagedGenerationIsKeptAside shows.
        fs::remove(user_file().string() + ".corrupt");
        ruvo_test::write_text_file(user_file(), c.bytes);

        preference_store store;
        // A damaged file reads as an empty domain and synchronize reports failure. Only the first
        // write moves the bytes aside and starts a fresh domain.
        EXPECT_TRUE(store.copy_domain(kDomain, preference_scope::user).empty());
        EXPECT_FALSE(store.synchronize(kDomain, preference_scope::user));

        store.set_value("fresh", 1, kDomain, preference_scope::user);
        EXPECT_EQ(ruvo_test::read_text_file(user_file().string() + ".corrupt"), c.bytes);
        const dictionary back = read_fresh();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back.at("fresh") == preference_value(1));
    }
}

// A file over the size limit is never read: it is damaged and kept aside whole. Sparse, so the
// test writes nothing close to the limit.
TEST_F(PreferenceStoreTest, AFileOverTheSizeLimitIsDamagedAndKeptAside) {
    fs::create_directories(user_file().parent_path());
    ruvo_test::write_text_file(user_file(), "");
    // One byte over the limit. resize_file makes the file sparse, so almost nothing is really
    // written.
    fs::resize_file(user_file(), ruvo_plugin::MAX_PREFERENCE_FILE_SIZE + 1);

    preference_store store;
    EXPECT_TRUE(store.copy_domain(kDomain, preference_scope::user).empty());
    EXPECT_FALSE(store.synchronize(kDomain, preference_scope::user));

    store.set_value("fresh", 1, kDomain, preference_scope::user);
    EXPECT_EQ(fs::file_size(user_file().string() + ".corrupt"),
              ruvo_plugin::MAX_PREFERENCE_FILE_SIZE + 1);
    const dictionary back = read_fresh();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back.at("fresh") == preference_value(1));
}

TEST_F(PreferenceStoreTest, AnEmptyFileIsAnEmptyDomainNotADamagedOne) {
    fs::create_directories(user_file().parent_path());
    ruvo_test::write_text_file(user_file(), "");
    preference_store store;
    // Zero bytes count as a valid empty domain: synchronize succeeds and the write moves nothing
    // aside.
    EXPECT_TRUE(store.synchronize(kDomain, preference_scope::user));
    store.set_value("k", "v", kDomain, preference_scope::user);
    EXPECT_FALSE(fs::exists(user_file().string() + ".corrupt"));
}

TEST_F(PreferenceStoreTest, UnwritableInputIsRefusedAndLeavesTheFileAlone) {
    preference_store store;
    store.set_value("kept", "yes", kDomain, preference_scope::user);
    const std::string before = ruvo_test::read_text_file(user_file());

    // Each pass wraps the previous value in a new array, giving 300 levels.
    preference_value deep = array{};
    for (int i = 0; i < 300; ++i) {
        deep = array{deep};
    }
    const std::pair<const char*, preference_value> values[] = {
        {"control character", "bell\a"},
        {"broken UTF-8", "\xc3\x28"},
        {"date before 1933", utc(1900, 1, 1, 0, 0, 0)},
        {"date after 2069", utc(2100, 1, 1, 0, 0, 0)},
        {"nested too deeply", deep},
        {"bad string inside a dictionary", dictionary{{"x", array{"\x01"}}}},
    };
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        EXPECT_THROW(store.set_value("k", value, kDomain, preference_scope::user),
                     std::invalid_argument);
    }
    // Keys are checked like strings, so a control character in a key is refused.
    EXPECT_THROW(store.set_value("key\x02", 1, kDomain, preference_scope::user),
                 std::invalid_argument);
    // Empty, dot, dot-dot and slash-bearing domain names are refused by reads as well as by
    // writes.
    for (const char* domain : {"", ".", "..", "a/b", "../escape"}) {
        SCOPED_TRACE(domain);
        EXPECT_THROW(store.set_value("k", 1, domain, preference_scope::user),
                     std::invalid_argument);
        EXPECT_THROW(store.copy_value("k", domain, preference_scope::user), std::invalid_argument);
    }
    // None of the refused writes reached the file.
    EXPECT_EQ(ruvo_test::read_text_file(user_file()), before);
}

TEST_F(PreferenceStoreTest, AFolderThatCannotBeMadeFailsWritesButNotReads) {
    // A plain file where the preference folder belongs: even root cannot write below it.
    ruvo_test::write_text_file(temp / "config", "not a folder");
    preference_store store;
    // Reading needs no folder, so it still gives an empty domain.
    EXPECT_TRUE(store.copy_domain(kDomain, preference_scope::user).empty());
    try {
        store.set_value("k", 1, kDomain, preference_scope::user);
        ADD_FAILURE() << "the write did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("preference_store::update_domain()"),
                  std::string::npos)
            << error.what();
    }
}

// A second process that runs `hold` (opening and locking something) and keeps it until killed.
class holder_process {
public:
    // The child runs hold, reports its result as '1' or '0' on the pipe, then pauses forever so
    // that whatever hold opened and locked stays held. The parent blocks in read until the answer
    // arrives; if the child dies first, read returns 0 and held() is false.
    explicit holder_process(const std::function<bool()>& hold) {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char answer = hold() ? '1' : '0';
            [[maybe_unused]] const ssize_t ignored = ::write(ready[1], &answer, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        const bool got = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        held_ = got && answer == '1';
    }
    // SIGKILL ends the pause, and waitpid reaps the child, which closes its descriptors and so
    // releases its locks.
    ~holder_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same child twice.
    holder_process(const holder_process&) = delete;
    holder_process& operator=(const holder_process&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// The descriptor is never closed, so the flock lasts as long as the process does; in
// holder_process the child keeps it until killed.
bool lock_read_only(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

// Anybody may open the preference folder read-only (the system scope's is 0755) and flock it;
// that must stop neither readers nor writers.
TEST_F(PreferenceStoreTest, AReadOnlyDescriptorLockedElsewhereStopsNobody) {
    for (const preference_scope scope : {preference_scope::user, preference_scope::system}) {
        const fs::path file = scope == preference_scope::user ? user_file() : system_file();
        preference_store store;
        // A short bounded wait keeps the test fast if the store did wait on these locks.
        store.set_lock_wait({.attempts = 5, .interval = std::chrono::milliseconds(10)});
        store.set_value("before", 1, kDomain, scope);

        holder_process folder_holder([&] { return lock_read_only(file.parent_path()); });
        holder_process file_holder([&] { return lock_read_only(file); });
        ASSERT_TRUE(folder_holder.held() && file_holder.held());

        // Success here shows that the store's readers and writers do not flock the folder or the
        // domain file itself.
        EXPECT_TRUE(store.synchronize(kDomain, scope));
        store.set_value("after", 2, kDomain, scope);
        EXPECT_EQ(read_fresh(kDomain, scope).size(), 2u);
        EXPECT_TRUE(store.remove_value("after", kDomain, scope));
    }
}

// Writers of one scope take turns on a lock file that only they can open; one that cannot get
// it gives up after the bounded wait with a clear error, and readers never wait.
TEST_F(PreferenceStoreTest, AWriterGivesUpAfterTheBoundedWaitAndReadersNeverWait) {
    preference_store store;
    store.set_value("k", 1, kDomain, preference_scope::user);
    const fs::path lock_file = user_file().parent_path() / ".preferences.lock";
    struct stat info {};
    ASSERT_EQ(::stat(lock_file.c_str(), &info), 0);
    // The lock file is private to its owner at 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    holder_process writer([&] {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(writer.held());
    // Three attempts 20 ms apart bound the wait; the test allows up to 5 seconds for the write to
    // give up.
    store.set_lock_wait({.attempts = 3, .interval = std::chrono::milliseconds(20)});
    const auto start = std::chrono::steady_clock::now();
    try {
        store.set_value("k", 2, kDomain, preference_scope::user);
        ADD_FAILURE() << "the write did not give up";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("another writer holds"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Even while another process holds the writers' lock, synchronize succeeds and still sees the
    // old value 1.
    EXPECT_TRUE(store.synchronize(kDomain, preference_scope::user));
    EXPECT_TRUE(read_fresh().at("k") == preference_value(1));
}

TEST_F(PreferenceStoreTest, ALockFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the lock file away";
    }
    preference_store store;
    store.set_value("k", 1, kDomain, preference_scope::user);
    const fs::path lock_file = user_file().parent_path() / ".preferences.lock";
    // The lock file now belongs to uid 65534, so the write must fail and the stored value stay 1.
    ASSERT_EQ(::chown(lock_file.c_str(), 65534, 65534), 0);
    EXPECT_THROW(store.set_value("k", 2, kDomain, preference_scope::user), std::runtime_error);
    EXPECT_TRUE(read_fresh().at("k") == preference_value(1));
}

TEST_F(PreferenceStoreTest, EveryDamagedGenerationIsKeptAside) {
    fs::create_directories(user_file().parent_path());
    preference_store store;
    const std::string corrupt = user_file().string() + ".corrupt";
    const std::vector<std::string> kept = {corrupt, corrupt + ".1", corrupt + ".2"};
    // Each round damages the file and then writes. The first damaged copy goes to .corrupt, the
    // second to .corrupt.1 and the third to .corrupt.2, none overwriting an earlier one.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ruvo_test::write_text_file(user_file(), "damaged " + std::to_string(i));
        store.set_value("k", static_cast<int>(i), kDomain, preference_scope::user);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(ruvo_test::read_text_file(kept[i]), "damaged " + std::to_string(i));
    }
    EXPECT_TRUE(read_fresh().at("k") == preference_value(2));
}

// Dotfile managers keep the real file elsewhere and put a link at the usual place.
TEST_F(PreferenceStoreTest, WritesGoThroughASymbolicLinkToItsTarget) {
    const fs::path elsewhere = temp / "dotfiles";
    fs::create_directories(elsewhere);
    fs::create_directories(user_file().parent_path());
    ruvo_test::write_text_file(elsewhere / "real.plist", "");
    // The chain runs from user_file to link1 by a relative link, from link1 to link2 relative to
    // the dotfiles folder, and from link2 to real.plist by an absolute link. Each write must
    // resolve all three and leave every link in place.
    fs::create_symlink("../dotfiles/link2.plist", elsewhere / "link1.plist");
    fs::create_symlink(elsewhere / "real.plist", elsewhere / "link2.plist");
    fs::create_symlink(fs::relative(elsewhere / "link1.plist", user_file().parent_path()),
                       user_file());

    preference_store store;
    store.set_value("k", "v", kDomain, preference_scope::user);
    store.set_value("k2", "v2", kDomain, preference_scope::user);
    EXPECT_TRUE(fs::is_symlink(user_file()));
    EXPECT_TRUE(fs::is_symlink(elsewhere / "link1.plist"));
    EXPECT_EQ(read_fresh().size(), 2u);
    EXPECT_NE(ruvo_test::read_text_file(elsewhere / "real.plist").find("v2"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((elsewhere / "real.plist").c_str(), &info), 0);
    // The target gets the private mode of a user file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(elsewhere)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    }
}

TEST_F(PreferenceStoreTest, AFifoAtTheDomainPathIsRefusedWithoutBlocking) {
    fs::create_directories(user_file().parent_path());
    // Opening a FIFO for reading blocks until a writer appears, so the reads and the write below
    // pass only if the store never makes that blocking open.
    ASSERT_EQ(::mkfifo(user_file().c_str(), 0600), 0);
    preference_store store;
    EXPECT_FALSE(store.synchronize(kDomain, preference_scope::user));
    EXPECT_TRUE(store.copy_domain(kDomain, preference_scope::user).empty());
    try {
        store.set_value("k", 1, kDomain, preference_scope::user);
        ADD_FAILURE() << "the write did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(fs::is_fifo(user_file()));
}

TEST_F(PreferenceStoreTest, FoldersArePrivateWhateverTheUmask) {
    // A umask of 0 would leave created folders 0777, yet both the config folder and its subfolder
    // must come out 0700.
    const mode_t previous = ::umask(0);
    preference_store store;
    store.set_value("k", 1, kDomain, preference_scope::user);
    ::umask(previous);
    for (const fs::path& folder : {temp / "config", temp / "config" / "ruvo"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

// A binary file whose arrays refer twice to the next object, and XML nested far deeper than
// any preference, read as damaged at once instead of exhausting memory or the stack.
TEST_F(PreferenceStoreTest, ExplodingFilesReadAsDamaged) {
    // The bomb is 40 arrays of 3 bytes each starting at offset 8, then a true at offset 128. The
    // table lists 41 offsets, 8 + 3 * i, starting at 129. The trailer gives one-byte offsets and
    // references, 41 objects, top object 0 and the table at 129, which fits in its final byte
    // because it is below 256.
    std::string bomb = "bplist00";
    constexpr int kLevels = 40;
    for (int i = 0; i < kLevels; ++i) {
        bomb += "\xA2";
        bomb += static_cast<char>(i + 1);
        bomb += static_cast<char>(i + 1);
    }
    bomb += "\x09";
    const std::size_t table = bomb.size();
    for (int i = 0; i <= kLevels; ++i) {
        bomb += static_cast<char>(8 + 3 * i);
    }
    bomb += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') +
            static_cast<char>(kLevels + 1) + std::string(8, '\0') + std::string(7, '\0') +
            static_cast<char>(table);
    // 200,000 arrays opened and never closed.
    std::string deep = "<plist version=\"1.0\"><dict><key>a</key>";
    for (int i = 0; i < 200000; ++i) {
        deep += "<array>";
    }
    for (const std::string& bytes : {bomb, deep}) {
        fs::create_directories(user_file().parent_path());
        ruvo_test::write_text_file(user_file(), bytes);
        preference_store store;
        EXPECT_FALSE(store.synchronize(kDomain, preference_scope::user));
        EXPECT_TRUE(store.copy_domain(kDomain, preference_scope::user).empty());
        fs::remove(user_file());
    }
}

// Threads of one process share a store: writes serialise on the file lock, reads on the cache.
TEST_F(PreferenceStoreTest, ThreadsSharingAStoreLoseNoKey) {
    // 4 threads writing 25 keys each must leave 100 keys, with key listings and periodic
    // synchronize calls interleaved with the writes.
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    preference_store store;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int k = 0; k < kKeys; ++k) {
                store.set_value("t" + std::to_string(t) + "k" + std::to_string(k), k, kDomain,
                                preference_scope::user);
                store.copy_key_list(kDomain, preference_scope::user);
                if (k % 5 == 0) {
                    store.synchronize(kDomain, preference_scope::user);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(read_fresh().size(), static_cast<std::size_t>(kThreads * kKeys));
}

// Separate processes each merge their own keys into one domain at the same time.
TEST_F(PreferenceStoreTest, ConcurrentWritersInOtherProcessesLoseNoKey) {
    // 8 children writing 40 keys each must leave 320 keys; even keys go through set_value and odd
    // ones through merge_domain.
    constexpr int kProcesses = 8;
    constexpr int kKeys = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                preference_store store;
                for (int k = 0; k < kKeys; ++k) {
                    const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
                    if (k % 2 == 0) {
                        store.set_value(key, k, kDomain, preference_scope::user);
                    } else {
                        store.merge_domain({{key, k}}, kDomain, preference_scope::user);
                    }
                }
            } catch (...) {
                // Any exception makes the child exit 1, which the parent's status check turns into
                // a failure.
                status = 1;
            }
            // _exit leaves at once, without running exit handlers or the destructors of objects
            // the child inherited from the parent.
            _exit(status);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const dictionary back = read_fresh();
    EXPECT_EQ(back.size(), static_cast<std::size_t>(kProcesses * kKeys));
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
            ASSERT_TRUE(back.count(key)) << key;
            EXPECT_TRUE(back.at(key) == preference_value(k)) << key;
        }
    }
}

// A writer killed at any moment leaves a file holding one complete generation.
TEST_F(PreferenceStoreTest, AWriterKilledAtAnyMomentLeavesOldOrNewContent) {
    // A fixed seed makes the kill delays, between 0 and 20 ms, the same on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    std::int64_t last_seen = -1;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            preference_store store;
            // Round r starts at (r + 1) * 100000, so later rounds write larger numbers. Generation
            // 100005, for instance, has 6 payload items, each g100005. The child loops until it is
            // killed.
            for (std::int64_t generation = (round + 1) * 100000;; ++generation) {
                // Each generation is self-checking: its payload repeats its number.
                array payload(static_cast<std::size_t>(generation % 200 + 1),
                              "g" + std::to_string(generation));
                store.write_domain({{"generation", generation}, {"payload", payload}}, kDomain,
                                   preference_scope::user);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        if (!fs::exists(user_file())) {
            continue;  // killed before its first write
        }
        preference_store store;
        ASSERT_TRUE(store.synchronize(kDomain, preference_scope::user)) << "round " << round;
        const dictionary content = store.copy_domain(kDomain, preference_scope::user);
        ASSERT_EQ(content.size(), 2u);
        const std::int64_t generation = *content.at("generation").as_int64();
        const array& payload = *content.at("payload").as_array();
        ASSERT_EQ(payload.size(), static_cast<std::size_t>(generation % 200 + 1));
        for (const auto& item : payload) {
            ASSERT_EQ(*item.as_string(), "g" + std::to_string(generation));
        }
        // The check is greater-or-equal because a child killed before its first write leaves the
        // previous round's file.
        EXPECT_GE(generation, last_seen);
        last_seen = generation;
        // A killed write never makes the file read as damaged.
        EXPECT_FALSE(fs::exists(user_file().string() + ".corrupt"));
    }
    // The next writer clears what the killed ones left behind.
    preference_store store;
    store.set_value("after", true, kDomain, preference_scope::user);
    // This write must remove the temporary files the killed writers left.
    EXPECT_TRUE(leftovers(user_file().parent_path()).empty());
}

// Python's plistlib is an independent reader and writer of the same format.
class PreferenceStoreInteropTest : public PreferenceStoreTest {
protected:
    // The sample domain as a Python literal.
    static constexpr const char* kPythonSample = R"PY(
import datetime
sample = {
    "string": "日本語 <&> \"quoted\" 'single'",
    "empty string": "",
    "multi\nline": "tab\tand\nnewline",
    "true": True,
    "false": False,
    "int min": -2**63,
    "minus one": -1,
    "zero": 0,
    "uint max": 2**64 - 1,
    "real": 0.1,
    "big real": -2.5e300,
    "data": bytes(range(256)),
    "empty data": b"",
    "date": datetime.datetime(2023, 3, 1, 12, 0, 0),
    "old date": datetime.datetime(1999, 12, 31, 23, 59, 59),
    "array": [1, "two", [3.5], {"k": False}],
    "empty array": [],
    "dict": {"inner": {"deep": "x"}, "n": 7},
    "empty dict": {},
}
)PY";

    // Writes a script made of the imports, the sample literal and body, then runs it with each
    // argument in single quotes. It returns the exit code, or -1 if the interpreter did not exit
    // normally.
    int run_python(const std::string& body, const std::vector<std::string>& args) {
        const fs::path script = temp / "check.py";
        ruvo_test::write_text_file(script,
                                   std::string("import plistlib, sys\n") + kPythonSample + body);
        std::string command = "python3 '" + script.string() + "'";
        for (const auto& arg : args) {
            command += " '" + arg + "'";
        }
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(PreferenceStoreInteropTest, PythonReadsWhatTheStoreWrites) {
    preference_store store;
    store.write_domain(sample_domain(), kDomain, preference_scope::user);
    // The script prints each key whose value differs and exits 1.
    const int result = run_python(R"PY(
with open(sys.argv[1], "rb") as f:
    read = plistlib.load(f)
if read != sample:
    for key in sample:
        if read.get(key) != sample[key]:
            print("differs:", repr(key), repr(read.get(key)), repr(sample[key]))
    sys.exit(1)
)PY",
                                  {user_file().string()});
    EXPECT_EQ(result, 0);
}

TEST_F(PreferenceStoreInteropTest, TheStoreReadsWhatPythonWritesInBothFormats) {
    // plistlib writes the same sample once as XML and once as binary.
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(format);
        fs::create_directories(user_file().parent_path());
        ASSERT_EQ(run_python(R"PY(
with open(sys.argv[1], "wb") as f:
    plistlib.dump(sample, f, fmt=getattr(plistlib, sys.argv[2]))
)PY",
                             {user_file().string(), format}),
                  0);
        const dictionary back = read_fresh();
        const dictionary sample = sample_domain();
        ASSERT_EQ(back.size(), sample.size());
        for (const auto& [key, value] : sample) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(back.count(key) && back.at(key) == value);
        }
        // A binary domain is written back as XML, content unchanged.
        preference_store store;
        store.set_value("added", 1, kDomain, preference_scope::user);
        // rfind from position 0 checks that the rewritten file starts with the XML declaration.
        EXPECT_EQ(ruvo_test::read_text_file(user_file()).rfind("<?xml", 0), 0u);
        EXPECT_EQ(read_fresh().size(), sample.size() + 1);
    }
}

}  // namespace
