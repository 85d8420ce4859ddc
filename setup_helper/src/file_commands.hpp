#pragma once
// The helper's file commands. Each asks the path policy first and then works relative to the
// folders it opened; the answer is the command's exit status (0 done, 1 refused or failed,
// run_mkdir 1 also for a folder that was already there).

#include <string>

namespace ruvo_plugin::setup_helper {

int run_cp(const std::string& source_path, const std::string& destination_path);
int run_mv(const std::string& source_path, const std::string& destination_path);
int run_mkdir(const std::string& path);
int run_rm(const std::string& path);
int run_chmod(const std::string& path);
int run_chflags(const std::string& path);

}  // namespace ruvo_plugin::setup_helper
