#pragma once
// The commands of the privileged setup helper, one per run. The helper is the security
// boundary of the setup tool: whoever may start the setup tool may ask for these commands as
// root, so every path operand must be absolute, free of "." and ".." and lie below the folders
// the setup tool installs into (derived from the helper's own system root); nothing is done
// through a symbolic link, and "run_cp" reads its source with the calling user's rights.

#include <optional>
#include <string>

#include "ruvo/platform/preference_store.hpp"

namespace ruvo_plugin::setup_helper {

// Runs the command of argv[1] and answers its exit status; sets the completion flag afterwards
// (also after a failure) unless there was no command at all. Refusals write one line to
// standard error; standard output stays empty.
int helper_main(int argc, char** argv);

// The dictionary of a property list handed to "setup_userDefault"; nullopt when the bytes are
// not a property list whose top is a dictionary.
std::optional<preference_value::dictionary> read_user_property_list(const std::string& bytes);

// The merge of "setup_userDefault": a copy of base where, key by key, two dictionaries are
// merged the same way and any other overlay value replaces the base value whole.
preference_value::dictionary obj_recursive_merge(const preference_value::dictionary& base,
                                                 const preference_value::dictionary& overlay);

}  // namespace ruvo_plugin::setup_helper
