#pragma once
// Where a script language's interpreter lies: the program a shell would start for the command
// ("perl", "ruby", "python"), looked up once per search path and then started directly.

#include <filesystem>
#include <string>

namespace ruvo_plugin::script_support {

// The first executable regular file named `command` in a folder of PATH, as an absolute path
// (links kept, as the shell would start it). Empty and relative PATH entries are skipped: a
// shell would look there in the current folder, which for a script run is the work folder that
// plug-ins write to. A `command` holding "/" is taken as it is when absolute and refused
// otherwise. Empty when nothing is found. Remembered per command while PATH stays the same.
std::string find_interpreter(const std::string& command);

}  // namespace ruvo_plugin::script_support
