#pragma once
// `ruvo-plugin serve`: the long-lived plug-in host of one input-method bridge. It speaks the
// bridge protocol (ruvo/platform/plugin_bridge_protocol.hpp) on standard input and output,
// keeps the plug-ins it ran loaded, reloads one whose files changed, and answers each request
// with the candidates of the plug-ins the plug-in manager's preferences choose.

#include <cstdint>
#include <string>
#include <vector>

namespace ruvo_plugin_host {

// A key code of the plug-in manager (base key with the Shift, Ctrl and Option bits) as the
// input-method framework names keys ("Control+0", "Alt+a"); empty for a code it cannot name.
std::string framework_key_name(std::uint32_t code);

// The trigger followed by the five numbered keys: the trigger's modifiers with the digits 1-5.
std::vector<std::string> framework_key_names(std::uint32_t trigger_code);

// One candidate of an item-list answer document.
struct served_candidate {
    std::string title;
    std::string comment;
    std::string alternative_type;
    std::string target;
};

// The text of a candidate's comment, which scripts give as a small XHTML page.
std::string plain_comment(const std::string& comment);

// The candidates of an item-list document: candidate items as they are, a text item as a
// candidate that commits its text; an error item or a malformed document gives none.
std::vector<served_candidate> read_item_list(const std::string& document);

// Runs the protocol on descriptors 0 and 1 until the bridge closes its end. `argv` holds the
// arguments after "serve". Returns the exit status.
int serve_main(const std::vector<std::string>& arguments);

}  // namespace ruvo_plugin_host
