/*
 * Builds the version 2 C records for a request and for a callback. Both records are zeroed first,
 * so the text arrays are zero past their counts. The request record holds the shared fields plus
 * the proxy settings and the fixed value.
 */
#include "ruvo/plugin_framework/request_data2.hpp"

#include <cstring>

#include "request_record_fill.hpp"

namespace ruvo_plugin {

ruvo_plugin_request_data2 request_to_requestdata2(const ruvo_plugin_request& request) {
    ruvo_plugin_request_data2 record;
    std::memset(&record, 0, sizeof record);
    request_record::fill_shared_fields(record, request);
    record.request_type = request.get_request_type();
    record.requested_by_auto_search = request.is_requested_by_auto_search() ? 1 : 0;
    request_record::fill_proxy_fields(record, request);
    // This constant goes into every request record; the callback record has no such field.
    record.fixed_value = RUVO_PLUGIN2_REQUEST_FIXED_VALUE;
    return record;
}

// Copies the candidate and composition texts, the two pass-through values unchanged, and the proxy
// settings.
ruvo_plugin_callback_data2 callback_to_callbackdata2(const ruvo_plugin_callback& callback) {
    ruvo_plugin_callback_data2 record;
    std::memset(&record, 0, sizeof record);
    request_record::copy_text(callback.candidate_string, record.candidate_string,
                              record.candidate_string_count);
    record.pass_through1 = callback.pass_through1;
    record.pass_through2 = callback.pass_through2;
    request_record::copy_text(callback.composition_string, record.composition_string,
                              record.composition_string_count);
    request_record::fill_proxy_fields(record, callback);
    return record;
}

}  // namespace ruvo_plugin
