/*
 * Exercises the shared-memory and named-semaphore wrappers: how plain names become shared names
 * and file paths, what each open mode creates, keeps or removes, the guard semaphore taken by
 * lock_share_memory, permissions, and behaviour across processes and users. Every test draws names
 * from fresh_name, and TearDown removes every path and shared name those can derive to, for both
 * session flags and both uids the tests act as. Cross-process tests spawn the helper binary
 * through child_process and step it by writing single bytes and reading lines. Tests that act as
 * another user run only as root.
 */
#include "ruvo/platform/share_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

// Handed to posix_spawn so the helper runs with this process's environment, including any
// PKEXEC_UID set at the time.
extern char** environ;

namespace {

using ruvo_plugin::SEMAPHORE;
using ruvo_plugin::share_memory_utility;
using ruvo_plugin::sharedNameForName;

// Reads the kernel's session id and formats it as lowercase hex without leading zeros, the form
// the derived names use; if the file cannot be read, id stays 0 and the result is "0".
std::string session_hex() {
    std::ifstream in("/proc/self/sessionid");
    unsigned long id = 0;
    in >> id;
    char text[16];
    std::snprintf(text, sizeof text, "%lx", id);
    return text;
}

bool exists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as absent.
    return stat(path.c_str(), &info) == 0;
}

mode_t permissions(const std::string& path) {
    struct stat info {};
    // Returns only the nine permission bits, and 0 when stat fails, so a missing file never
    // matches an expected 0600 or 0666.
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// File-system paths of what a plain name turns into.
std::string segment_path(const std::string& name, bool session) {
    // Discriminator 0 matches the objects the tests create; the last argument of
    // shared_object_file is false for segments and true for semaphores.
    return ruvo_plugin::shared_object_file(sharedNameForName(name, 0, session), session, false);
}
std::string semaphore_path(const std::string& name, bool session) {
    // A semaphore's shared name is its segment's shared name with "s" appended.
    return ruvo_plugin::shared_object_file(sharedNameForName(name, 0, session) + "s", session,
                                           true);
}

// A second process of the test helper, talking over its standard input and output.
class child_process {
public:
    // Two pipes: the child's stdin is the read end of in, its stdout the write end of out. The
    // file actions dup2 first and then close all four originals in the child, so the child holds
    // the pipes only as fds 0 and 1 and sees end-of-file once the parent closes to_child_.
    explicit child_process(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        // argv points into the strings of all, which must stay alive until posix_spawn returns.
        std::vector<std::string> all{RUVO_SHARE_MEMORY_CHILD};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copies of the child's ends; otherwise read_line would never see
        // end-of-file after the child exits.
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn");
        }
    }
    // Closing the pipes before waiting lets a child blocked in wait_for_byte read end-of-file and
    // exit with 4, so waitpid cannot hang; waiting also reaps the child.
    ~child_process() {
        close(to_child_);
        close(from_child_);
        if (pid_ > 0) {
            exit_code();
        }
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // ASSERT_EQ in a void function returns from send_byte only, not from the calling test.
    void send_byte() { ASSERT_EQ(write(to_child_, "x", 1), 1); }

    // Reads one byte at a time up to a newline; if the child exits first, the partial or empty
    // line is returned, so a failed child makes the comparison fail instead of blocking.
    std::string read_line() {
        std::string line;
        char c = 0;
        while (read(from_child_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // Waits at most once and caches the result; later calls and the destructor return code_. A
    // child killed by a signal reports 128 plus the signal, for example 137 for signal 9.
    int exit_code() {
        if (pid_ <= 0) {
            return code_;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

private:
    // -1 once the child was reaped or when spawning failed.
    pid_t pid_ = -1;
    // Stays -1 until exit_code has reaped the child.
    int code_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

class ShareMemory : public ::testing::Test {
protected:
    // Plain names unique to this process, so parallel test runs never meet.
    std::string fresh_name() {
        // One counter for the whole process, so every test gets a distinct name such as
        // "ruvo.test.4242.3".
        static int counter = 0;
        names_.push_back("ruvo.test." + std::to_string(getpid()) + "." + std::to_string(++counter));
        return names_.back();
    }

    void TearDown() override {
        // Session names carry the uid they belong to: the test's own, and that of the other
        // user some tests act as or for (nobody, 65534).
        for (const char* acting_for : {static_cast<const char*>(nullptr), "65534"}) {
            // The first pass runs with PKEXEC_UID cleared, the second with it set to 65534,
            // because session_user_uid follows PKEXEC_UID and so do the derived names and paths.
            ruvo_test::scoped_env pkexec("PKEXEC_UID", acting_for != nullptr
                                                           ? std::optional<std::string>(acting_for)
                                                           : std::nullopt);
            // Most of these objects never existed, so every removal error is ignored.
            for (const auto& name : names_) {
                for (bool session : {true, false}) {
                    std::error_code ignored;
                    std::filesystem::remove(segment_path(name, session), ignored);
                    std::filesystem::remove(semaphore_path(name, session), ignored);
                    // The name plus "l" covers the second semaphore that squat_shared_names
                    // creates.
                    std::filesystem::remove(semaphore_path(name + "l", session), ignored);
                    // What another user left in the shared folder.
                    shm_unlink(sharedNameForName(name, 0, session).c_str());
                    sem_unlink((sharedNameForName(name, 0, session) + "s").c_str());
                    sem_unlink((sharedNameForName(name + "l", 0, session) + "s").c_str());
                }
            }
        }
    }

    // Every name handed out by fresh_name, for TearDown to remove.
    std::vector<std::string> names_;
};

// With the flag false the id is set to 0 and the call returns 0; with it true the id must equal
// the kernel's session id in hex.
TEST_F(ShareMemory, SessionIdComesFromTheKernelAndIsZeroWithoutTheFlag) {
    std::uint32_t id = 123;
    EXPECT_EQ(ruvo_plugin::getSecuritySessionId(&id, false), 0);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(ruvo_plugin::getSecuritySessionId(&id, true), 0);
    char text[16];
    std::snprintf(text, sizeof text, "%x", id);
    EXPECT_EQ(text, session_hex());
}

// Reading the cases: the shared name is "/" + base + session id in hex + the discriminator in hex
// when it is nonzero. Without the flag the session part is "0", so 0x1f gives "dsetup2" + "0" +
// "1f", and -1 gives "0" + "ffffffff".
TEST_F(ShareMemory, DerivedNamesCarrySessionAndDiscriminatorInHex) {
    // Without a login session, the user's uid keeps users apart.
    std::string session = session_hex();
    if (session == "ffffffff") {
        char uid[16];
        std::snprintf(uid, sizeof uid, "u%x", ruvo_plugin::session_user_uid());
        session += uid;
    }
    struct {
        int discriminator;
        bool session_flag;
        std::string expected;
    } cases[] = {
        {0, false, "/com.ruvo.dsetup20"},
        {0x1f, false, "/com.ruvo.dsetup201f"},
        {-1, false, "/com.ruvo.dsetup20ffffffff"},
        {0, true, "/com.ruvo.dsetup2" + session},
        {10, true, "/com.ruvo.dsetup2" + session + "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sharedNameForName("com.ruvo.dsetup2", c.discriminator, c.session_flag),
                  c.expected);
    }
}

// Without create, nothing is found and shared stays empty; with create, shared holds the derived
// name and the file has the requested 8 bytes. A second create fails, so creation is exclusive.
TEST_F(ShareMemory, OpenWithoutCreateFindsNothingAndCreateIsExclusive) {
    const std::string name = fresh_name();
    std::string shared;
    EXPECT_EQ(ruvo_plugin::openShmOfName(name, 8, shared, false, true), -1);
    EXPECT_TRUE(shared.empty());
    const int fd = ruvo_plugin::openShmOfName(name, 8, shared, true, true);
    ASSERT_NE(fd, -1);
    close(fd);
    EXPECT_EQ(shared, sharedNameForName(name, 0, true));
    struct stat info {};
    ASSERT_EQ(stat(ruvo_plugin::shared_object_file(shared, true, false).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 8);
    std::string again;
    EXPECT_EQ(ruvo_plugin::openShmOfName(name, 8, again, true, true), -1);
}

// Mode 0 creates the segment and mode 3 opens it; a byte written through one mapping is read
// through the other.
TEST_F(ShareMemory, ObjectsOfOneNameShareTheirMemory) {
    const std::string name = fresh_name();
    share_memory_utility creator(0, name, 4, true);
    ASSERT_TRUE(creator.is_valid());
    share_memory_utility reader(3, name, 4, true);
    ASSERT_TRUE(reader.is_valid());

    auto* bytes = static_cast<unsigned char*>(creator.lock_share_memory());
    bytes[3] = 0x5a;
    creator.unlock_share_memory();
    auto* seen = static_cast<unsigned char*>(reader.lock_share_memory());
    EXPECT_EQ(seen[3], 0x5a);
    reader.unlock_share_memory();
}

// Which modes open, create and remove the segment's name.
struct mode_case {
    // Each case is read as: before construction a mode-1 holder exists or not; during the object's
    // life it is valid and the path exists exactly when valid is true; after destruction the path
    // exists or not.
    const char* label;
    int mode;
    bool segment_exists_before;
    bool valid;
    bool exists_after_destruction;
};

// Also derives from ShareMemory so fresh_name and TearDown apply to every parameter.
class ShareMemoryModes : public ShareMemory, public ::testing::WithParamInterface<mode_case> {};

TEST_P(ShareMemoryModes, OpenAndRemoveAsTheModeSays) {
    const auto& c = GetParam();
    const std::string name = fresh_name();
    const std::string path = segment_path(name, true);
    std::unique_ptr<share_memory_utility> existing;
    if (c.segment_exists_before) {
        // Mode 1 leaves the name behind, so the original holder does not remove it first.
        existing = std::make_unique<share_memory_utility>(1, name, 16, true);
        ASSERT_TRUE(existing->is_valid());
    }
    {
        share_memory_utility object(c.mode, name, 16, true);
        EXPECT_EQ(object.is_valid(), c.valid);
        EXPECT_EQ(exists(path), c.valid);
    }
    EXPECT_EQ(exists(path), c.exists_after_destruction);
}

// Mode 0 creates or opens and removes the name on destruction, even while the mode-1 holder is
// still alive; mode 1 creates and keeps it; modes 2 and 3 only open, 2 removing and 3 keeping the
// name; mode 7 yields an invalid object.
INSTANTIATE_TEST_SUITE_P(Modes, ShareMemoryModes,
                         ::testing::Values(mode_case{"Mode0Creates", 0, false, true, false},
                                           mode_case{"Mode0Opens", 0, true, true, false},
                                           mode_case{"Mode1CreatesAndKeeps", 1, false, true, true},
                                           mode_case{"Mode2Missing", 2, false, false, false},
                                           mode_case{"Mode2OpensAndRemoves", 2, true, true, false},
                                           mode_case{"Mode3Missing", 3, false, false, false},
                                           mode_case{"Mode3OpensAndKeeps", 3, true, true, true},
                                           mode_case{"UnknownMode", 7, false, false, false}),
                         [](const auto& case_info) { return std::string(case_info.param.label); });

// A mode-3 object of a missing segment is invalid and lock_share_memory returns MAP_FAILED, yet it
// still holds the guard: another SEMAPHORE of the same name fails after 2 attempts 5 ms apart
// until unlock_share_memory releases it.
TEST_F(ShareMemory, InvalidObjectStillTakesAndReleasesTheGuard) {
    const std::string name = fresh_name();
    share_memory_utility missing(3, name, 4, true);
    ASSERT_FALSE(missing.is_valid());
    EXPECT_EQ(missing.lock_share_memory(), MAP_FAILED);

    SEMAPHORE other(name, true);  // the same guard, seen from outside
    other.set_wait_limits(2, 5);
    EXPECT_THROW(other.lock(), std::runtime_error);
    missing.unlock_share_memory();
    EXPECT_NO_THROW(other.lock());
    other.unlock();
}

// The existing segment has 4 bytes but 8192 are asked, so the opener must be refused rather than
// map beyond the end, and must leave the segment in place.
TEST_F(ShareMemory, ExistingSegmentSmallerThanAskedIsNotMapped) {
    const std::string name = fresh_name();
    share_memory_utility small(0, name, 4, true);
    ASSERT_TRUE(small.is_valid());
    {
        // Touching the page past the segment's end would raise SIGBUS.
        share_memory_utility larger(3, name, 2 * 4096, true);
        EXPECT_FALSE(larger.is_valid());
    }
    EXPECT_TRUE(exists(segment_path(name, true))) << "the refused opener removed the segment";
}

// is_enable copies the segment into the caller's buffer and then removes the name. With a 3-byte
// buffer for a 4-byte segment it refuses and leaves the name; with 8 bytes it copies 01 02 03 04,
// and a second probe fails because the name is gone.
TEST_F(ShareMemory, IsEnableReadsOnceAndConsumesTheName) {
    const std::string name = fresh_name();
    share_memory_utility holder(0, name, 4, true);
    ASSERT_TRUE(holder.is_valid());
    auto* bytes = static_cast<unsigned char*>(holder.lock_share_memory());
    std::memcpy(bytes, "\x01\x02\x03\x04", 4);
    holder.unlock_share_memory();

    unsigned char buffer[8] = {};
    EXPECT_FALSE(share_memory_utility::is_enable(name, 4, buffer, 3, true)) << "buffer too small";
    EXPECT_TRUE(exists(segment_path(name, true))) << "a refused probe must not consume the name";

    ASSERT_TRUE(share_memory_utility::is_enable(name, 4, buffer, sizeof buffer, true));
    EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04", 4), 0);
    EXPECT_FALSE(exists(segment_path(name, true)));
    EXPECT_FALSE(share_memory_utility::is_enable(name, 4, buffer, sizeof buffer, true));

    // The holder keeps its mapping.
    bytes = static_cast<unsigned char*>(holder.lock_share_memory());
    EXPECT_EQ(bytes[2], 0x03);
    holder.unlock_share_memory();
}

TEST_F(ShareMemory, SessionFlagChoosesNameSuffixAndPermissions) {
    // With umask 022 a requested 0666 would come out as 0644, so getting exactly 0666 shows that
    // the mode is set explicitly.
    const mode_t previous = umask(022);  // the created objects must not depend on it
    for (bool session : {false, true}) {
        const std::string name = fresh_name();
        share_memory_utility memory(0, name, 4, session);
        ASSERT_TRUE(memory.is_valid());
        // Session objects are readable by their owner only; others are open to every user.
        const mode_t expected = session ? 0600 : 0666;
        if (!session) {
            EXPECT_EQ(sharedNameForName(name, 0, false), "/" + name + "0");
        }
        EXPECT_EQ(permissions(segment_path(name, session)), expected) << "session " << session;
        EXPECT_EQ(permissions(semaphore_path(name, session)), expected) << "session " << session;
    }
    umask(previous);
}

// The second object tries 3 times 5 ms apart and must throw the exact message that the helper maps
// to exit code 3; a failed lock leaves is_locked false.
TEST_F(ShareMemory, SemaphoreLockGivesUpWhileHeldAndDestructionUnlocks) {
    const std::string name = fresh_name();
    SEMAPHORE first(name, true);
    first.lock();
    EXPECT_TRUE(first.is_locked());
    {
        SEMAPHORE second(name, true);
        second.set_wait_limits(3, 5);
        try {
            second.lock();
            FAIL() << "locked a held semaphore";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "SEMAPHORE::lock() : failed");
        }
        EXPECT_FALSE(second.is_locked());
    }
    first.unlock();
    EXPECT_FALSE(first.is_locked());
}

// After the holder's destruction, a new object with one attempt and no wait must lock at once, so
// the recreated semaphore starts available.
TEST_F(ShareMemory, DestroyedHolderRemovesTheSemaphoreName) {
    const std::string name = fresh_name();
    const std::string path = semaphore_path(name, true);
    auto holder = std::make_unique<SEMAPHORE>(name, true);
    holder->lock();
    ASSERT_TRUE(exists(path));
    holder.reset();  // posts and removes the name
    EXPECT_FALSE(exists(path));
    SEMAPHORE fresh(name, true);
    fresh.set_wait_limits(1, 0);
    EXPECT_NO_THROW(fresh.lock());
}

// --- across processes ----------------------------------------------------------------------

TEST_F(ShareMemory, ConcurrentCreatorsInSeveralProcessesMeetInOneSegment) {
    // Six children each open-or-create the same name once released; the bytes are sent back to
    // back so their constructions overlap.
    constexpr int kChildren = 6;
    const std::string name = fresh_name();
    std::vector<std::unique_ptr<child_process>> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(
            std::make_unique<child_process>(std::vector<std::string>{"race", name, "4"}));
    }
    for (auto& child : children) {
        child->send_byte();  // all start constructing at once
    }
    // Each "1" means that child has added one to the counter under the guard, so after this loop
    // all six increments are done.
    for (auto& child : children) {
        EXPECT_EQ(child->read_line(), "1");
    }
    EXPECT_TRUE(exists(segment_path(name, true)));
    for (auto& child : children) {
        child->send_byte();
    }
    // Every child must read 6; a child that had created a segment of its own would read a smaller
    // count. Mode 0 removes the name on destruction, so once all have exited it is gone.
    for (auto& child : children) {
        EXPECT_EQ(child->read_line(), std::to_string(kChildren)) << "a child saw another segment";
        EXPECT_EQ(child->exit_code(), 0);
    }
    EXPECT_FALSE(exists(segment_path(name, true)));
}

// The writer opens with mode 3 and stores 1 at offset 0; mode 3 keeps the name, so the segment
// must still exist afterwards. For a name never created the writer exits with 2.
TEST_F(ShareMemory, OtherProcessWritesIntoTheSegmentUnderItsGuard) {
    const std::string name = fresh_name();
    share_memory_utility flag(0, name, 1, true);
    ASSERT_TRUE(flag.is_valid());
    child_process writer({"write", name, "1", "1"});
    ASSERT_EQ(writer.exit_code(), 0);
    auto* byte = static_cast<unsigned char*>(flag.lock_share_memory());
    EXPECT_EQ(*byte, 1);
    flag.unlock_share_memory();
    EXPECT_TRUE(exists(segment_path(name, true))) << "the mode-3 opener removed the segment";

    child_process missing({"write", fresh_name(), "1", "1"});
    EXPECT_EQ(missing.exit_code(), 2);
}

// held stays locked for the whole test, so the child's 3 attempts 10 ms apart fail and it exits
// with 3, the code for the lock failure message.
TEST_F(ShareMemory, SemaphoreHeldHereKeepsAnotherProcessOut) {
    const std::string name = fresh_name();
    SEMAPHORE held(name, true);
    held.lock();
    child_process other({"trylock", name, "3", "10"});
    EXPECT_EQ(other.exit_code(), 3);
}

// ---- objects of another user ------------------------------------------------------------------

constexpr uid_t kOtherUid = 65534;     // nobody
// A uid distinct from both the test's and kOtherUid.
constexpr uid_t kSquatterUid = 65533;  // a third user, without an account

using ruvo_test::other_user_process;

class ShareMemoryUsers : public ShareMemory {
protected:
    // GTEST_SKIP in SetUp skips the test body as well.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as a second user";
        }
    }
};

// Another user creates every name of ours it can first (world-writable, the semaphores at 0):
// neither our data nor our locks are theirs, and nothing waits.
void squat_shared_names(const std::string& name, bool& squatted) {
    // As kSquatterUid, creates an 80-byte segment and both semaphores under our shared names with
    // O_EXCL and umask 0, so each object is mode 0666 and each semaphore starts at 0, meaning any
    // wait on it would block. squatted becomes true when answer() is 0, which the lambda returns
    // only after all three objects were made.
    const std::string segment = sharedNameForName(name, 0, true);
    const std::vector<std::string> semaphores = {segment + "s",
                                                 sharedNameForName(name + "l", 0, true) + "s"};
    other_user_process squatter(kSquatterUid, [&] {
        umask(0);
        const int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ftruncate(fd, 80) != 0) {
            return 1;
        }
        for (const std::string& each : semaphores) {
            if (sem_open(each.c_str(), O_CREAT | O_EXCL, 0666, 0u) == SEM_FAILED) {
                return 2;
            }
        }
        return 0;
    });
    squatted = squatter.answer() == 0;
}

// Our objects live where only we can create names: another user's objects under our names in
// the shared folder change nothing.
TEST_F(ShareMemoryUsers, ObjectsOfAnotherUserNeitherBlockNorStandInForOurs) {
    const std::string name = fresh_name();
    bool squatted = false;
    squat_shared_names(name, squatted);
    ASSERT_TRUE(squatted);

    // Our object must be valid despite the squatter's objects and the semaphores stuck at 0, so it
    // uses a path owned by us with mode 0600.
    share_memory_utility memory(0, name, 80, true);
    ASSERT_TRUE(memory.is_valid());
    auto* bytes = static_cast<unsigned char*>(memory.lock_share_memory());
    bytes[0] = 0x42;
    memory.unlock_share_memory();
    struct stat info {};
    ASSERT_EQ(stat(segment_path(name, true).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The squatter's segment did not receive our data.
    const int theirs = shm_open(sharedNameForName(name, 0, true).c_str(), O_RDONLY, 0);
    ASSERT_GE(theirs, 0);
    unsigned char first = 0xff;
    EXPECT_EQ(pread(theirs, &first, 1, 0), 1);
    EXPECT_EQ(first, 0);
    close(theirs);

    share_memory_utility reader(3, name, 80, true);
    ASSERT_TRUE(reader.is_valid());
    EXPECT_EQ(static_cast<unsigned char*>(reader.lock_share_memory())[0], 0x42);
    reader.unlock_share_memory();
}

// A user without a folder of their own (an account without a home, acted for by a helper)
// keeps the names in the shared folder: there another user's objects are refused at once
// instead of sharing our data with them or waiting 30 s.
TEST_F(ShareMemoryUsers, InTheSharedFolderObjectsOfAnotherUserAreRefused) {
    // With PKEXEC_UID 65534 the test acts for a user whose objects lie directly in /dev/shm; if
    // the path is anywhere else the case does not apply.
    ruvo_test::scoped_env pkexec("PKEXEC_UID", std::to_string(kOtherUid));
    const std::string name = fresh_name();
    if (segment_path(name, true) != "/dev/shm" + sharedNameForName(name, 0, true)) {
        GTEST_SKIP() << "uid " << kOtherUid << " has a folder of its own here";
    }
    const std::string segment = sharedNameForName(name, 0, true);
    const std::string guard = segment + "s";
    other_user_process squatter(kSquatterUid, [&] {
        umask(0);
        const int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ftruncate(fd, 80) != 0) {
            return 1;
        }
        sem_t* stuck = sem_open(guard.c_str(), O_CREAT | O_EXCL, 0666, 0u);
        return stuck == SEM_FAILED ? 2 : 0;
    });
    ASSERT_EQ(squatter.answer(), 0);

    // Both the opening mode 3 and the creating mode 0 must refuse the foreign segment, and
    // lock_share_memory must throw in under 2 s rather than wait on the guard stuck at 0.
    for (const int mode : {3, 0}) {
        SCOPED_TRACE(mode);
        share_memory_utility memory(mode, name, 80, true);
        EXPECT_FALSE(memory.is_valid());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(memory.lock_share_memory(), std::runtime_error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    char buffer[80];
    EXPECT_FALSE(share_memory_utility::is_enable(name, 80, buffer, sizeof buffer, true));
    // Refusing does not remove the other user's objects.
    EXPECT_TRUE(exists("/dev/shm" + segment));
    // A named semaphore "/x" is kept by glibc as /dev/shm/sem.x, hence the leading slash is
    // dropped.
    EXPECT_TRUE(exists("/dev/shm/sem." + guard.substr(1)));
}

// Root creating a semaphore for a user in the shared folder never acts on its name after
// handing it over: the user could have put another file there. A racing user renames files of
// its own over the name; none of them may have its mode changed.
TEST_F(ShareMemoryUsers, APrivilegedCreatorNeverChangesTheNameItHandedOver) {
    ruvo_test::scoped_env pkexec("PKEXEC_UID", std::to_string(kOtherUid));
    const std::string name = fresh_name();
    const std::string file = semaphore_path(name, true);
    if (file.rfind("/dev/shm/", 0) != 0) {
        GTEST_SKIP() << "uid " << kOtherUid << " has a folder of its own here: " << file;
    }
    // Once the name is there, nothing of the file is changed through it (a change of owner or
    // mode through the name shows as an attribute event on the name).
    {
        // Non-blocking, so the read below returns -1 when no event came and the loop over events
        // is skipped.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, "/dev/shm", IN_ATTRIB), 0);
        {
            SEMAPHORE semaphore(name, true);
            struct stat info {};
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            // The file ends up owned by uid 65534 with mode 0600, yet no attribute event may name
            // it, so owner and mode were applied without going through the name.
            EXPECT_EQ(info.st_uid, kOtherUid);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        alignas(inotify_event) char events[16384];
        const ssize_t got = read(watch, events, sizeof events);
        const std::string base = file.substr(std::string("/dev/shm/").size());
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            EXPECT_NE(event->len != 0 ? std::string(event->name) : std::string(), base)
                << "the file was changed through its name";
            // Each record is the fixed header plus len bytes of name, so this steps to the next
            // one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        close(watch);
    }
    // As uid 65534, keeps creating decoys with mode 0644 and renaming them over the semaphore's
    // name. fchmod sets 0644 regardless of umask. Descriptors are kept so their modes can be
    // checked later; beyond 256 the oldest is checked and closed. The lambda returns 1 if any
    // decoy's mode changed.
    ruvo_test::racing_user_process racer(kOtherUid, [&](const std::function<bool()>& stop) {
        const std::string decoy = "/dev/shm/" + name + ".decoy";
        std::vector<int> kept;
        int changed = 0;
        const auto check = [&](int fd) {
            struct stat info {};
            changed += fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0644 ? 1 : 0;
            close(fd);
        };
        while (!stop()) {
            const int fd = open(decoy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                // A leftover decoy from a failed rename blocks O_EXCL, so it is removed and the
                // loop retries.
                unlink(decoy.c_str());
                continue;
            }
            fchmod(fd, 0644);
            if (rename(decoy.c_str(), file.c_str()) != 0) {
                unlink(decoy.c_str());
            }
            kept.push_back(fd);
            if (kept.size() > 256) {
                check(kept.front());
                kept.erase(kept.begin());
            }
        }
        for (const int fd : kept) {
            check(fd);
        }
        unlink(decoy.c_str());
        return changed == 0 ? 0 : 1;
    });
    // Each round clears the name and creates the semaphore again, giving the racer 3000 chances to
    // slip a decoy in.
    for (int round = 0; round < 3000; ++round) {
        // A decoy left under the name would be refused as no semaphore, and nothing created.
        unlink(file.c_str());
        SEMAPHORE semaphore(name, true);
    }
    EXPECT_EQ(racer.stop(), 0) << "root changed the mode of a file the user put under the name";
}

// Without a login session, two users derive different names; a helper started by a user
// through pkexec derives that user's names and accepts that user's objects, and what it
// creates belongs to the user.
TEST_F(ShareMemoryUsers, APrivilegedHelperMeetsTheUserWhoStartedIt) {
    const std::string name = fresh_name();
    other_user_process user(kOtherUid, [&] {
        // As kOtherUid, creates the segment holding 7.
        auto* memory = new share_memory_utility(0, name, 4, true);  // kept until the end
        if (!memory->is_valid()) {
            return 1;
        }
        *static_cast<std::uint32_t*>(memory->lock_share_memory()) = 7;
        memory->unlock_share_memory();
        return 0;
    });
    ASSERT_EQ(user.answer(), 0);
    {
        // Without a login session the names differ; with one, the owner is checked.
        share_memory_utility mine(3, name, 4, true);
        EXPECT_FALSE(mine.is_valid());
    }
    {
        // With PKEXEC_UID set, session_user_uid reports 65534, the names derive as that user's,
        // and the user's segment opens and reads 7.
        ruvo_test::scoped_env pkexec("PKEXEC_UID", std::to_string(kOtherUid));
        EXPECT_EQ(ruvo_plugin::session_user_uid(), kOtherUid);
        share_memory_utility helper(3, name, 4, true);
        ASSERT_TRUE(helper.is_valid());
        EXPECT_EQ(*static_cast<std::uint32_t*>(helper.lock_share_memory()), 7u);
        helper.unlock_share_memory();
    }
    // The user's process must finish with 0.
    EXPECT_EQ(user.finish(), 0);

    // The other way round: the helper creates, the user opens.
    const std::string flag = fresh_name();
    // Stays set to the end of the test, so the segment below is created for uid 65534 and owned by
    // it.
    ruvo_test::scoped_env pkexec("PKEXEC_UID", std::to_string(kOtherUid));
    share_memory_utility created(0, flag, 1, true);
    ASSERT_TRUE(created.is_valid());
    *static_cast<char*>(created.lock_share_memory()) = 1;
    created.unlock_share_memory();
    struct stat info {};
    ASSERT_EQ(stat(segment_path(flag, true).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUid);
    // As kOtherUid, opens with mode 3 and returns 0 only if it reads the 1 written above.
    other_user_process reader(kOtherUid, [&] {
        share_memory_utility memory(3, flag, 1, true);
        if (!memory.is_valid()) {
            return 1;
        }
        const char value = *static_cast<char*>(memory.lock_share_memory());
        memory.unlock_share_memory();
        return value == 1 ? 0 : 2;
    });
    EXPECT_EQ(reader.answer(), 0);
}

}  // namespace
