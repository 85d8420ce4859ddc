/*
 * Builds an RT plug-in request record from a plug-in request by zeroing it, filling its shared and
 * proxy fields, then setting fixed_value.
 */
#include <cstring>

#include "request_record_fill.hpp"
#include "ruvo/plugin_framework/instance_dll2010.hpp"

namespace ruvo_plugin {

ruvo_rt_plugin_request_data request_to_rt_requestdata(const ruvo_plugin_request& request) {
    ruvo_rt_plugin_request_data record;
    // Any field the two fill helpers do not set stays zero.
    std::memset(&record, 0, sizeof record);
    request_record::fill_shared_fields(record, request);
    request_record::fill_proxy_fields(record, request);
    record.fixed_value = RUVO_RT_PLUGIN_REQUEST_FIXED_VALUE;
    return record;
}

}  // namespace ruvo_plugin
