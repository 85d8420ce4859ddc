#pragma once
// The records bundles of the 2009 interface receive, built from the host's request and callback.

#include "ruvo/plugin_framework/request.hpp"
#include "ruvo/plugin_message/plugin2009.h"

namespace ruvo_plugin {

// The request as a 2009 record: the texts (counts clamped to their arrays), the opaque areas
// and values byte for byte, the request type, the auto-search flag and the proxy settings, the
// fixed value 30; padding and reserved bytes are zero.
ruvo_plugin_request_data2 request_to_requestdata2(const ruvo_plugin_request& request);

// The chosen candidate as a 2009 callback record, field for field, counts clamped the same way.
ruvo_plugin_callback_data2 callback_to_callbackdata2(const ruvo_plugin_callback& callback);

}  // namespace ruvo_plugin
