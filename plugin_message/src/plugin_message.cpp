#include "ruvo/plugin_message/plugin_message.hpp"

// Defined here so that the vtable and typeinfo of the base live in the library only.
abstract_ruvo_plugin_message::~abstract_ruvo_plugin_message() = default;
