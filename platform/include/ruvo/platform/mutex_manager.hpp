#pragma once
// Process-wide map from object key to a pthread mutex, behind the keyed form of MUTEX.

#include <pthread.h>

#include <map>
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

private:
    mutex_manager() = default;
    std::map<long, std::shared_ptr<mutex_object>> mutexes_;
};

}  // namespace ruvo::mac_common
