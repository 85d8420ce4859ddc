// The protocol both sides of the privilege boundary include: every command the setup tool can
// send is one the helper carries out (a misspelt or forgotten name would reach the helper's
// no-op for unknown commands and "succeed" without doing anything), and the name the tool
// obtains the right with is the no-op.

#include <string>
#include <vector>

#include "helper_test_fixture.hpp"
#include "ruvo/setup_helper/helper_protocol.hpp"

namespace protocol = ruvo_plugin::setup_helper::protocol;
using ruvo_test::program_result;

namespace {

class HelperProtocol : public ruvo_test::helper_test {};

TEST_F(HelperProtocol, EveryCommandTheToolSendsIsOneTheHelperKnows) {
    for (const protocol::command& command : protocol::commands) {
        // One operand short: a known command refuses (1); an unknown one would answer 0.
        std::vector<std::string> operands{std::string(command.name)};
        for (int index = 1; index < command.operands; ++index) {
            operands.push_back("/nonexistent");
        }
        set_flag(0);
        const auto before = snapshot();
        const program_result result = helper(operands);
        EXPECT_EQ(result.status, 1) << command.name << " is not a command of the helper";
        EXPECT_EQ(flag(), 1) << command.name;
        EXPECT_EQ(snapshot(), before) << command.name;
    }
}

TEST_F(HelperProtocol, ObtainingTheRightIsTheNoOp) {
    set_flag(0);
    const auto before = snapshot();
    const program_result result = helper({std::string(protocol::obtain_right)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
