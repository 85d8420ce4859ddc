/*
 * Looks up rows of the SCRIPT_LANGUAGES table by command, by module type or by encoded runner, and
 * turns rows into text for messages. Every lookup walks the table in its order and answers with
 * the first row that matches, so an earlier row wins over a later duplicate.
 */
#include "ruvo/plugin_framework/script_language.hpp"

namespace ruvo_plugin {

namespace {

// The table's texts are ASCII.
std::string narrow_ascii(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// The first row that `matches`; nullptr when none does.
template <class Predicate>
const script_language* find_language(Predicate matches) {
    for (const script_language& language : SCRIPT_LANGUAGES) {
        if (matches(language)) {
            return &language;
        }
    }
    return nullptr;
}

}  // namespace

const script_language* find_script_language_by_command(std::u16string_view command) {
    return find_language(
        [command](const script_language& language) { return language.command == command; });
}

const script_language* find_script_language_by_module_type(std::u16string_view module_type) {
    return find_language([module_type](const script_language& language) {
        return language.module_type == module_type;
    });
}

script_runner_owner find_script_runner(std::string_view encoded_runner) {
    for (const script_language& language : SCRIPT_LANGUAGES) {
        for (const script_family family : {script_family::direct, script_family::rt}) {
            // Each language's direct runner is compared before its rt runner; with no match at
            // all, an empty owner is returned.
            if (*language.runner(family).code == encoded_runner) {
                return {&language, family};
            }
        }
    }
    return {};
}

std::string script_kind_name(const script_language& language, script_family family) {
    // For example, command "perl" with the rt family gives "rt-perl"; any family other than direct
    // is named "rt-".
    return (family == script_family::direct ? "direct-" : "rt-") + narrow_ascii(language.command);
}

std::string script_language_list() {
    std::string list;
    for (std::size_t i = 0; i < SCRIPT_LANGUAGES.size(); ++i) {
        if (i > 0) {
            // With rows a, b and c the list reads "a, b or c"; one row gives just its name, and no
            // rows give "".
            list += i + 1 == SCRIPT_LANGUAGES.size() ? " or " : ", ";
        }
        list += narrow_ascii(SCRIPT_LANGUAGES[i].module_type);
    }
    return list;
}

}  // namespace ruvo_plugin
