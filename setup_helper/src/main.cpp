// ruvo_direct_plugin_setup_postflight: the privileged setup helper. One command per run.

#include "ruvo/setup_helper/helper_commands.hpp"

int main(int argc, char** argv) {
    return ruvo_plugin::setup_helper::helper_main(argc, argv);
}
