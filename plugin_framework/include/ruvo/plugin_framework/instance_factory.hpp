#pragma once
// Finds out which kind a plug-in file is by trying each kind in a fixed order and keeping the
// first that loads. Script kinds must also pass their language's syntax check, which runs once
// per language and family in a process.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_framework/instance.hpp"

namespace ruvo_plugin {

class abstract_ruvo_plugin_instance_factory {
public:
    virtual ~abstract_ruvo_plugin_instance_factory() = default;
    // A loaded, not yet initialised instance of `folder` + `file_name`; empty when no kind fits.
    // `folder` ends in "/".
    virtual std::shared_ptr<abstract_ruvo_plugin_instance> create_instance(
        const u16string& folder, const u16string& file_name) const = 0;

protected:
    abstract_ruvo_plugin_instance_factory() = default;
    abstract_ruvo_plugin_instance_factory(const abstract_ruvo_plugin_instance_factory&) = delete;
    abstract_ruvo_plugin_instance_factory& operator=(const abstract_ruvo_plugin_instance_factory&) =
        delete;
};

// Which family's kinds a factory tries.
enum class plugin_family_filter { any, direct, rt };

class setup_ruvo_plugin_instance_factory : public abstract_ruvo_plugin_instance_factory {
public:
    // `family` limits the trial to that family's kinds: by the trial order alone a script is
    // always taken as a direct plug-in, so a host that means an RT script asks for rt.
    explicit setup_ruvo_plugin_instance_factory(
        plugin_family_filter family = plugin_family_filter::any);
    ~setup_ruvo_plugin_instance_factory() override;

    // Never throws for a broken or unknown plug-in: the reasons are left in
    // get_load_error_messages().
    std::shared_ptr<abstract_ruvo_plugin_instance> create_instance(
        const u16string& folder, const u16string& file_name) const override;

    // The load-error texts of the last create_instance that found no kind, in attempt order
    // (attempts that recorded none are left out); empty after one that found a kind.
    std::vector<u16string> get_load_error_messages() const;

    // Also keeps successful syntax checks in `cache_file`, for a host that starts a process per
    // plug-in: a later process then skips a check while the interpreter that PATH names (its
    // resolved path, size, modification time and file identity) and the runner are unchanged.
    // A failed check is never kept, so it runs again in the next process. A damaged file counts
    // as empty. Off by default; an empty path turns it off again.
    void set_syntax_check_cache_file(const std::filesystem::path& cache_file);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

namespace instance_factory_detail {

// A syntax-check result is remembered for the rest of the process. Tests forget them to start
// each case afresh; production code never calls this.
void forget_syntax_checks_for_testing();

}  // namespace instance_factory_detail

}  // namespace ruvo_plugin
