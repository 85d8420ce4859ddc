/*
 * Describes a plug-in module: the base class keeps the module's folder and file name, and the
 * direct variant adds an enabled flag, an only-individual-run flag and an insertion position. Each
 * level keeps its values in its own impl, so a direct object carries two impls. Copying it copies
 * both: the base part first through the base copy operation, then the added fields.
 */
#include "ruvo/manager_prefs/plugin_module_info.hpp"

namespace ruvo_plugin {

struct ruvo_plugin_module_info::impl {
    std::u16string folder;
    std::u16string file_name;
};

ruvo_plugin_module_info::ruvo_plugin_module_info() : impl_(std::make_unique<impl>()) {}

// This is a deep copy: the new object gets its own impl copied from the other's, so setters on
// either object leave the other alone.
ruvo_plugin_module_info::ruvo_plugin_module_info(const ruvo_plugin_module_info& other)
    : impl_(std::make_unique<impl>(*other.impl_)) {}

ruvo_plugin_module_info& ruvo_plugin_module_info::operator=(const ruvo_plugin_module_info& other) {
    *impl_ = *other.impl_;
    return *this;
}

ruvo_plugin_module_info::~ruvo_plugin_module_info() = default;

std::u16string ruvo_plugin_module_info::get_module_folder() const {
    return impl_->folder;
}
void ruvo_plugin_module_info::set_module_folder(const std::u16string& folder) {
    impl_->folder = folder;
}
std::u16string ruvo_plugin_module_info::get_module_file_name() const {
    return impl_->file_name;
}
void ruvo_plugin_module_info::set_module_file_name(const std::u16string& file_name) {
    impl_->file_name = file_name;
}

struct ruvo_direct_plugin_module_info::impl {
    bool enabled = false;
    bool only_individual_run = false;
    // A new module starts disabled, not limited to individual runs, and at NO_INSERTION_POSITION
    // until set_insertion_position changes it.
    int insertion_position = NO_INSERTION_POSITION;
};

ruvo_direct_plugin_module_info::ruvo_direct_plugin_module_info()
    : impl_(std::make_unique<impl>()) {}

ruvo_direct_plugin_module_info::ruvo_direct_plugin_module_info(
    const ruvo_direct_plugin_module_info& other)
    : ruvo_plugin_module_info(other), impl_(std::make_unique<impl>(*other.impl_)) {}

// Both impls already exist, so only their contents are replaced; assigning the base first keeps
// the folder and file name in step with the added fields.
ruvo_direct_plugin_module_info& ruvo_direct_plugin_module_info::operator=(
    const ruvo_direct_plugin_module_info& other) {
    ruvo_plugin_module_info::operator=(other);
    *impl_ = *other.impl_;
    return *this;
}

ruvo_direct_plugin_module_info::~ruvo_direct_plugin_module_info() = default;

void ruvo_direct_plugin_module_info::set_enabled(bool value) {
    impl_->enabled = value;
}
bool ruvo_direct_plugin_module_info::is_enabled() const {
    return impl_->enabled;
}
void ruvo_direct_plugin_module_info::set_only_individual_run(bool value) {
    impl_->only_individual_run = value;
}
bool ruvo_direct_plugin_module_info::is_only_individual_run() const {
    return impl_->only_individual_run;
}
void ruvo_direct_plugin_module_info::set_insertion_position(int position) {
    impl_->insertion_position = position;
}
int ruvo_direct_plugin_module_info::get_insertion_position() const {
    return impl_->insertion_position;
}

// The clone is made by the copy constructor, so it holds separate copies of both impls.
ruvo_plugin_module_info* ruvo_direct_plugin_module_info::do_clone() const {
    return new ruvo_direct_plugin_module_info(*this);
}

}  // namespace ruvo_plugin
