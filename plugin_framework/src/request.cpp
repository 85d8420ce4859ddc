/*
 * Turns a request into the interface's C record. It zeroes the record, fills the shared fields,
 * then sets the request type and the auto-search flag as 1 or 0.
 */
#include "ruvo/plugin_framework/request.hpp"

#include <cstring>

#include "request_record_fill.hpp"

namespace ruvo_plugin {

ruvo_plugin_request_data request_to_requestdata(const ruvo_plugin_request& request) {
    ruvo_plugin_request_data record;
    // The zeroing is needed: fill_shared_fields expects a zeroed record, and the text units past
    // each count stay zero.
    std::memset(&record, 0, sizeof record);
    request_record::fill_shared_fields(record, request);
    record.request_type = request.get_request_type();
    record.requested_by_auto_search = request.is_requested_by_auto_search() ? 1 : 0;
    return record;
}

}  // namespace ruvo_plugin
