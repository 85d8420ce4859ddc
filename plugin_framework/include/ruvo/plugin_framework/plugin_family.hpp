#pragma once
// The two families of plug-ins: direct plug-ins answer with candidates, RT plug-ins with
// content. Every kind of plug-in belongs to one of them.

namespace ruvo_plugin {

enum class plugin_family { direct, rt };

}  // namespace ruvo_plugin
