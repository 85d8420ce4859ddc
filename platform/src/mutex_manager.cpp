/*
 * Keeps one process-wide map, reached through the get_instance singleton, from a long key to a
 * shared mutex_object. Lookups return a pointer to that object's stored pthread mutex.
 */
#include "ruvo/platform/mutex_manager.hpp"

#include <map>
#include <memory>
#include <stdexcept>

namespace ruvo::mac_common {

struct mutex_manager::impl {
    std::map<long, std::shared_ptr<mutex_object>> mutexes;
};

mutex_manager::mutex_manager() : impl_(std::make_unique<impl>()) {}

mutex_manager::~mutex_manager() = default;

mutex_manager& mutex_manager::get_instance() {
    static mutex_manager instance;
    return instance;
}

pthread_mutex_t* mutex_manager::get_mutex_for_object(long key) const {
    auto found = impl_->mutexes.find(key);
    if (found == impl_->mutexes.end()) {
        // An unknown key throws runtime_error, because a lookup never adds an entry.
        throw std::runtime_error("mutex_manager::get_mutex_for_object no mutex found");
    }
    // The pointer stays valid for as long as the map holds this entry's shared_ptr.
    return &found->second->mutex;
}

}  // namespace ruvo::mac_common
