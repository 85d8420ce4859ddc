#pragma once
// The fixture of the helper's tests: a sandbox root, the flag the setup tool would create, and
// a snapshot of everything below the sandbox to show that a refused command touched nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvo/platform/share_memory.hpp"
#include "setup_test_support.hpp"

namespace ruvo_test {

class helper_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the helper's tests run as root";
        }
        enter_private_audit_session();
        lock_.emplace();
        sandbox_.emplace();
        flag_ = std::make_unique<ruvo_plugin::share_memory_utility>(0, "com.ruvo.dsetup2", 1, true);
        ASSERT_TRUE(flag_->is_valid());
        set_flag(0);
    }
    void TearDown() override {
        flag_.reset();
        sandbox_.reset();
        lock_.reset();
    }

    program_result helper(const std::vector<std::string>& operands,
                          const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> argv{helper_path().string()};
        argv.insert(argv.end(), operands.begin(), operands.end());
        return run_program(argv, environment);
    }

    void set_flag(unsigned char value) {
        auto* byte = static_cast<unsigned char*>(flag_->lock_share_memory());
        *byte = value;
        flag_->unlock_share_memory();
    }
    unsigned char flag() {
        auto* byte = static_cast<unsigned char*>(flag_->lock_share_memory());
        unsigned char value = *byte;
        flag_->unlock_share_memory();
        return value;
    }

    // Every path below the sandbox with its kind, mode, owner, size, time and link target.
    std::map<std::string, std::string> snapshot() const {
        return snapshot_tree(sandbox_->outside());
    }

    sandbox_root& sandbox() { return *sandbox_; }

private:
    std::optional<helper_flag_lock> lock_;
    std::optional<sandbox_root> sandbox_;
    std::unique_ptr<ruvo_plugin::share_memory_utility> flag_;
};

}  // namespace ruvo_test
