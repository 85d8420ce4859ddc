#pragma once
// Process-wide map from object key to a pthread mutex, behind the keyed form of MUTEX.
// Nothing registers keys, so every lookup fails and all users build MUTEX with key 0.

#include <pthread.h>

#include <memory>

namespace ruvo::mac_common {

struct mutex_object {
    pthread_mutex_t mutex;
};

class mutex_manager {
public:
    static mutex_manager& get_instance();
    // throws "mutex_manager::get_mutex_for_object no mutex found" for an unknown key
    pthread_mutex_t* get_mutex_for_object(long key) const;

    mutex_manager(const mutex_manager&) = delete;
    mutex_manager& operator=(const mutex_manager&) = delete;

private:
    mutex_manager();
    ~mutex_manager();
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo::mac_common
