/*
 * Keeps one set of preferences in a private impl: a flag for showing the candidate automatically,
 * one candidate-change key code, and a fixed array of key plug-in names addressed by a 1-based
 * number. Copy construction, assignment and do_clone all copy the impl, so each copy owns its own
 * values and setters on one never reach another.
 */
#include "ruvo/manager_prefs/manager_preference_data.hpp"

#include <array>
#include <stdexcept>

#include "ruvo/manager_prefs/vmk_key_access.hpp"

namespace ruvo_plugin {

manager_preference_data::~manager_preference_data() = default;

// A fresh object reports these defaults: the flag on, the key code from vmk_key_access.hpp, and
// every name an empty string.
struct direct_manager_preference_data::impl {
    bool automatically_displayed_candidate = true;
    std::uint32_t key_plugin_candidate_change = VMK_DEFAULT_PLUGIN_CANDIDATE_CHANGE_KEY;
    std::array<std::u16string, KEY_PLUGIN_NAME_COUNT> key_plugin_names;
};

namespace {

// Turns a 1-based plug-in number into an array index and throws std::out_of_range for anything
// outside 1 to KEY_PLUGIN_NAME_COUNT; for example, number 1 gives index 0, and number 0 throws
// with "no key number 0".
std::size_t name_index(int number) {
    if (number < 1 || number > direct_manager_preference_data::KEY_PLUGIN_NAME_COUNT) {
        throw std::out_of_range("direct_manager_preference_data : no key number " +
                                std::to_string(number));
    }
    return static_cast<std::size_t>(number - 1);
}

}  // namespace

direct_manager_preference_data::direct_manager_preference_data()
    : impl_(std::make_unique<impl>()) {}

direct_manager_preference_data::direct_manager_preference_data(
    const direct_manager_preference_data& other)
    : manager_preference_data(other), impl_(std::make_unique<impl>(*other.impl_)) {}

// The base part is assigned before this class's values, and self-assignment skips both steps.
direct_manager_preference_data& direct_manager_preference_data::operator=(
    const direct_manager_preference_data& other) {
    if (this != &other) {
        manager_preference_data::operator=(other);
        *impl_ = *other.impl_;
    }
    return *this;
}

direct_manager_preference_data::~direct_manager_preference_data() = default;

// The clone is built by the copy constructor, so it holds its own impl.
manager_preference_data* direct_manager_preference_data::do_clone() const {
    return new direct_manager_preference_data(*this);
}

bool direct_manager_preference_data::is_automatically_displayed_candidate() const {
    return impl_->automatically_displayed_candidate;
}

void direct_manager_preference_data::set_automatically_displayed_candidate(bool value) {
    impl_->automatically_displayed_candidate = value;
}

std::uint32_t direct_manager_preference_data::get_key_plugin_candidate_change() const {
    return impl_->key_plugin_candidate_change;
}

void direct_manager_preference_data::set_key_plugin_candidate_change(std::uint32_t code) {
    impl_->key_plugin_candidate_change = code;
}

std::u16string direct_manager_preference_data::get_key_plugin_name(int number) const {
    return impl_->key_plugin_names[name_index(number)];
}

void direct_manager_preference_data::set_key_plugin_name(int number, const std::u16string& name) {
    impl_->key_plugin_names[name_index(number)] = name;
}

}  // namespace ruvo_plugin
