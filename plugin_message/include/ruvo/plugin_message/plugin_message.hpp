#pragma once
// The base of every answer object a host hands to a plug-in.

#include "ruvo/plugin_message/export.h"

class RUVO_PLUGIN_MESSAGE_API abstract_ruvo_plugin_message {
public:
    virtual ~abstract_ruvo_plugin_message();

protected:
    abstract_ruvo_plugin_message() = default;
    abstract_ruvo_plugin_message(const abstract_ruvo_plugin_message&) = default;
    abstract_ruvo_plugin_message& operator=(const abstract_ruvo_plugin_message&) = default;
};
