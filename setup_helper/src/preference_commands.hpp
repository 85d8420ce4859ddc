#pragma once
// The helper's preference commands; each takes the whole argument vector (argv[1] is the
// command) and checks its operands and domain first.

namespace ruvo_plugin::setup_helper {

int setup_userDefaults(int argc, char** argv);
int uninstall_all_userDefaults(int argc, char** argv);
int uninstall_userDefaults(int argc, char** argv);

}  // namespace ruvo_plugin::setup_helper
