#pragma once
// The script invoker's side of warm interpreters (ruvo/plugin_framework/warm_interpreter.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/platform/command_runner.hpp"
#include "ruvo/plugin_framework/script_language.hpp"

namespace ruvo_plugin::warm_interpreter {

struct call {
    std::string interpreter;  // absolute path
    script_family family = script_family::direct;
    std::string_view encoded_runner;     // a built-in runner
    std::string folder;                  // the call's working folder
    std::vector<std::string> arguments;  // the runner's arguments: plug-in path and method
};

// Runs the call through the warm interpreter of its interpreter and family, started on first use,
// within the limits of `options`; the result of run_command. nullopt when the warm path is off,
// the runner is none of the built-in ones, or no server could be had: the caller then starts the
// interpreter itself.
// The built-in runner as the servers load it: its copy in the user's private cache, written when
// missing; "" when there is no private cache or the runner is none of the built-in ones.
std::string cached_runner_path(std::string_view encoded_runner);

std::optional<int> run(const call& request, std::vector<char>& output, std::vector<char>& error,
                       utility::run_command_options options);

// After a call that went the old way because its server was missing (run gave nullopt): starts
// the server in the background, so that later calls find it, without the call itself sharing
// the machine with the server's start.
void start_after_call(const call& request);

}  // namespace ruvo_plugin::warm_interpreter
