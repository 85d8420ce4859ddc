/*
 * Carries out the helper's three preference commands on a system-scope domain that check_domain
 * accepts. setup_userDefault reads an XML property list with the caller's rights, checks that it
 * is a dictionary of bounded size and nesting, and deep-merges it into the domain.
 * uninstall_all_userDefault empties the domain, and uninstall_userDefault drops one key from the
 * domain's plugin_setup_info dictionary. Each command checks its operand count and domain first
 * and makes its change inside one update_domain call. Each answers 0 or 1 as an exit status, and a
 * thrown exception becomes a reported line.
 */
#include "preference_commands.hpp"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "helper_report.hpp"
#include "path_policy.hpp"
#include "property_list_bytes.hpp"
#include "ruvo/platform/file_io.hpp"
#include "ruvo/platform/preference_store.hpp"
#include "ruvo/setup_helper/helper_commands.hpp"

namespace ruvo_plugin::setup_helper {

namespace {

// The sub-dictionary that uninstall_userDefault edits; the domain's other top-level keys stay as
// they are.
constexpr const char* kPluginSetupInfo = "plugin_setup_info";
// Property lists handed over by the setup tool hold a few install records.
constexpr off_t kMaxPropertyListBytes = 16 * 1024 * 1024;
// The deepest nesting accepted, counting the top dictionary as depth 0.
constexpr int kMaxPropertyListDepth = 64;

// Answers the deepest level found below `value`, which sits at `depth`; for example, a dictionary
// holding an array holding a string gives 2. Once a level passes the limit, it answers that level
// without descending further. Any list that is too deep therefore yields a number above the limit,
// and the walk stops one level past it.
int depth_of(const preference_value& value, int depth) {
    if (depth > kMaxPropertyListDepth) {
        return depth;
    }
    int deepest = depth;
    if (const auto* array = value.as_array()) {
        for (const auto& item : *array) {
            deepest = std::max(deepest, depth_of(item, depth + 1));
        }
    } else if (const auto* dictionary = value.as_dictionary()) {
        for (const auto& [key, item] : *dictionary) {
            deepest = std::max(deepest, depth_of(item, depth + 1));
        }
    }
    return deepest;
}

// The file of "setup_userDefault", read with the caller's rights so that the helper never
// reads for the caller what the caller could not.
std::optional<std::string> read_caller_file(const std::string& command, const std::string& path,
                                            const caller_identity& caller) {
    std::optional<resolved_path> source = resolve_source(command, path, caller);
    if (!source) {
        return std::nullopt;
    }
    // Only the file-system ids change, and only around the open, so the permission checks on the
    // source are the caller's.
    if (caller.switch_ids) {
        ::setfsgid(caller.gid);
        ::setfsuid(caller.uid);
    }
    // O_NOFOLLOW refuses a link as the final component. O_NONBLOCK keeps a FIFO from stalling the
    // open, and fstat below then turns the FIFO away as not regular.
    file_descriptor fd(::openat(source->parent.get(), source->name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Saved before the ids are switched back, because those calls may overwrite errno and the
    // report needs the open's own error.
    int error = errno;
    if (caller.switch_ids) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    struct stat info {};
    // The fstat size check comes first, but read_all is also capped, since the file can grow
    // between the two calls; it then reports too_large.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxPropertyListBytes) {
        report(command, "cannot read the property list " + path +
                            (fd ? std::string(": not a regular file of a sensible size")
                                : ": " + std::string(std::strerror(error))));
        return std::nullopt;
    }
    file_io::read_result result =
        file_io::read_all(fd.get(), static_cast<std::size_t>(kMaxPropertyListBytes));
    if (!result.ok()) {
        report(command, "cannot read the property list " + path +
                            (result.status == file_io::read_status::too_large
                                 ? std::string(": not a regular file of a sensible size")
                                 : ": " + std::string(std::strerror(result.error))));
        return std::nullopt;
    }
    return std::move(result.bytes);
}

}  // namespace

int setup_userDefaults(int argc, char** argv) {
    const std::string command = "setup_userDefault";
    if (argc != 4) {
        return 1;
    }
    // argv[2] is the property list's path and argv[3] the domain; the domain is checked before the
    // file is opened.
    const std::string domain = argv[3];
    if (!check_domain(command, domain)) {
        return 1;
    }
    std::optional<std::string> bytes = read_caller_file(command, argv[2], identify_caller());
    if (!bytes) {
        return 1;
    }
    std::optional<preference_value::dictionary> overlay = read_user_property_list(*bytes);
    if (!overlay) {
        report(command, std::string("not a property-list dictionary: ") + argv[2]);
        return 1;
    }
    try {
        // One locked read-modify-write, so two helpers never lose each other's keys.
        preference_store::shared().update_domain(
            domain, preference_scope::system, [&](preference_value::dictionary& current) {
                current = obj_recursive_merge(current, *overlay);
                return true;
            });
        // The exit status also depends on synchronize flushing the domain, not only on the merge.
        return preference_store::shared().synchronize(domain, preference_scope::system) ? 0 : 1;
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
}

int uninstall_all_userDefaults(int argc, char** argv) {
    const std::string command = "uninstall_all_userDefault";
    if (argc != 3) {
        return 1;
    }
    const std::string domain = argv[2];
    if (!check_domain(command, domain)) {
        return 1;
    }
    try {
        preference_store::shared().update_domain(domain, preference_scope::system,
                                                 [](preference_value::dictionary& current) {
                                                     // An empty domain answers false because there is
                                                     // nothing to clear, and the command still exits 0.
                                                     if (current.empty()) {
                                                         return false;
                                                     }
                                                     current.clear();
                                                     return true;
                                                 });
        return 0;
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
}

int uninstall_userDefaults(int argc, char** argv) {
    const std::string command = "uninstall_userDefault";
    if (argc != 4) {
        return 1;
    }
    const std::string domain = argv[2];
    const std::string key = argv[3];
    if (!check_domain(command, domain)) {
        return 1;
    }
    bool had_keys = false;
    try {
        preference_store::shared().update_domain(
            domain, preference_scope::system, [&](preference_value::dictionary& current) {
                // Set inside the callback so the status tells an empty domain (1) from one that
                // had keys (0), whether or not `key` was present.
                had_keys = !current.empty();
                if (!had_keys) {
                    return false;
                }
                preference_value::dictionary entries;
                if (auto found = current.find(kPluginSetupInfo); found != current.end()) {
                    // A plugin_setup_info that is not a dictionary counts as empty and is replaced
                    // by an empty dictionary below.
                    if (const auto* stored = found->second.as_dictionary()) {
                        entries = *stored;
                    }
                }
                entries.erase(key);
                // Written back even when the key was absent, so a non-empty domain always ends up
                // holding a plugin_setup_info dictionary.
                current[kPluginSetupInfo] = preference_value(std::move(entries));
                return true;
            });
    } catch (const std::exception& failure) {
        report(command, failure.what());
        return 1;
    }
    return had_keys ? 0 : 1;
}

// The checks run in order: size, the leading '<', the parse, then dictionary and depth. Any
// failure answers nullopt without a report, leaving the caller to give one.
std::optional<preference_value::dictionary> read_user_property_list(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(kMaxPropertyListBytes) ||
        !is_parsable_property_list(bytes)) {
        return std::nullopt;
    }
    std::optional<preference_value> value = preference_value_from_bytes(bytes);
    if (!value || value->as_dictionary() == nullptr ||
        depth_of(*value, 0) > kMaxPropertyListDepth) {
        return std::nullopt;
    }
    return std::move(*value->as_dictionary());
}

// Overlay keys win, except where both sides hold a dictionary; those two are merged the same way
// one level down. Example: base {a: {x: 1, y: 2}, b: 3} with overlay {a: {y: 5}, b: {z: 1}} gives
// {a: {x: 1, y: 5}, b: {z: 1}}. Both arguments are left unchanged.
preference_value::dictionary obj_recursive_merge(const preference_value::dictionary& base,
                                                 const preference_value::dictionary& overlay) {
    preference_value::dictionary result = base;
    for (const auto& [key, value] : overlay) {
        auto found = result.find(key);
        if (found != result.end() && found->second.as_dictionary() != nullptr &&
            value.as_dictionary() != nullptr) {
            found->second = preference_value(
                obj_recursive_merge(*found->second.as_dictionary(), *value.as_dictionary()));
        } else {
            result[key] = value;
        }
    }
    return result;
}

}  // namespace ruvo_plugin::setup_helper
