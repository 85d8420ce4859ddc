#pragma once
// The runner scripts that script plug-ins are run through, one per language and family, kept
// URL-encoded; decode one with utility::url_decode when writing it to disk. They are generated
// at build time from the readable sources in plugin_framework/runners/.

#include <string_view>

namespace ruvo_plugin {

extern const std::string_view script_perl_code;
extern const std::string_view script_ruby_code;
extern const std::string_view script_python_code;
extern const std::string_view script_rt_perl_code;
extern const std::string_view script_rt_ruby_code;
extern const std::string_view script_rt_python_code;

}  // namespace ruvo_plugin
