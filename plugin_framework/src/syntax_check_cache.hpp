#pragma once
// Successful runner syntax checks kept in a file across processes, for a host that starts a
// process per plug-in: a later process skips a check while the interpreter PATH names (its
// resolved path, size, modification time and file identity) and the runner are unchanged. A
// failed check is never kept. A damaged file counts as empty; failures to write are ignored,
// since the file only saves work.

#include <filesystem>
#include <string>
#include <string_view>

namespace ruvo_plugin::syntax_check_cache {

// The line that stands for a successful check of `kind` (a short name without tabs) with the
// interpreter `command` and `runner` as they are now; empty when they cannot be named safely,
// so that nothing is kept.
std::string identity(std::string_view kind, const std::string& command, std::string_view runner);

// Whether `file` holds `identity`.
bool holds(const std::filesystem::path& file, const std::string& identity);

// Keeps `identity` as the one entry of `kind` in `file`, creating its folders (private to the
// user) as needed.
void keep(const std::filesystem::path& file, std::string_view kind, const std::string& identity);

}  // namespace ruvo_plugin::syntax_check_cache
