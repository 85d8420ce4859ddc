#pragma once
// How an install or uninstall ended. The numbers are the ones the setup log, the quit pages and
// the update service have always used, so they stay fixed.

namespace ruvo_plugin {

enum class process_result : int {
    ok = 0,                // done; nothing more to do
    logout = 1,            // done; takes effect after the user logs out and in
    next_application = 2,  // done; takes effect in applications started from now on
    failed = 3,            // the install or uninstall did not complete
};

}  // namespace ruvo_plugin
