#pragma once
// The host hands every instance its messages through the common base; each kind works only
// with its own message class.

#include <memory>
#include <stdexcept>

#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

// `message` as the kind's own `Message` (const or not). A missing message throws `missing`, one
// of another class throws `foreign`: both are host mistakes, named by the kind's fault texts.
template <class Message>
Message& message_as(const std::shared_ptr<abstract_ruvo_plugin_message>& message,
                    const char* missing, const char* foreign) {
    if (!message) {
        throw std::runtime_error(missing);
    }
    auto* own = dynamic_cast<Message*>(message.get());
    if (own == nullptr) {
        throw std::runtime_error(foreign);
    }
    return *own;
}

}  // namespace ruvo_plugin
