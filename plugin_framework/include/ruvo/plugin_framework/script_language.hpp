#pragma once
// The script languages plug-ins may be written in, in one table: everything that differs from
// one language to the next. The factory, the script instances, the runner files, the script
// debugger, the setup wizard and ruvo-plugin all read it, so adding a language is one row here
// and its runners.

#include <array>
#include <string>
#include <string_view>

#include "ruvo/plugin_framework/plugin_family.hpp"
#include "ruvo/plugin_framework/script_runner_code.hpp"

namespace ruvo_plugin {

// Script plug-ins keep their runner files apart by family.
using script_family = plugin_family;

// How a runner receives the plug-in's path.
enum class script_path_form {
    file_system,  // the path's bytes in file-system form
    utf8,         // the path as UTF-8
};

// One family's runner of a language: its URL-encoded script and how it takes the plug-in path.
struct script_runner_spec {
    const std::string_view* code;
    script_path_form path_form;
};

struct script_language {
    std::u16string_view command;      // started through PATH, e.g. "perl"
    std::u16string_view extension;    // of plug-ins and runner files, e.g. ".pl"
    std::u16string_view module_type;  // what a plug-in's module type reads, e.g. "Perl"
    script_runner_spec direct_runner;
    script_runner_spec rt_runner;
    // The script debugger offers the language's plug-ins in its list.
    bool listed_by_debugger;

    const script_runner_spec& runner(script_family family) const {
        return family == script_family::direct ? direct_runner : rt_runner;
    }
};

// In the order the factory tries them.
inline constexpr std::array<script_language, 3> SCRIPT_LANGUAGES = {{
    {u"perl",
     u".pl",
     u"Perl",
     {&script_perl_code, script_path_form::file_system},
     {&script_rt_perl_code, script_path_form::file_system},
     true},
    {u"ruby",
     u".rb",
     u"Ruby",
     {&script_ruby_code, script_path_form::file_system},
     {&script_rt_ruby_code, script_path_form::file_system},
     false},
    {u"python",
     u".py",
     u"Python",
     {&script_python_code, script_path_form::utf8},
     {&script_rt_python_code, script_path_form::file_system},
     true},
}};

// The row whose command, module type or runner this is; nullptr when none.
const script_language* find_script_language_by_command(std::u16string_view command);
const script_language* find_script_language_by_module_type(std::u16string_view module_type);
// The language and family of a built-in runner, matched by its text.
struct script_runner_owner {
    const script_language* language = nullptr;
    script_family family = script_family::direct;
};
script_runner_owner find_script_runner(std::string_view encoded_runner);

// A kind's name where successful syntax checks are kept: "direct-perl", "rt-python", ...
std::string script_kind_name(const script_language& language, script_family family);

// "Perl, Ruby or Python": the module types as a help text names them.
std::string script_language_list();

}  // namespace ruvo_plugin
