#pragma once
// Reader of an RT script plug-in's preference document. Unlike the direct interface's document
// it has no short name and no callback flag.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/xml_access/abstract_xml_access.hpp"

namespace xml_access_library {

class rt_script_preference : public abstract_xml_access {
public:
    struct plugin_preference_data {
        std::u16string name;             // at most 100 code units
        std::u16string description;      // at most 256
        std::u16string copyright;        // at most 256
        std::int32_t major_version = 0;  // 0 to 100
        std::int32_t minor_version = 0;  // 0 to 100
        std::int32_t content_type = 0;   // the document has no element for it: always 0
        std::int32_t language_type = 0;  // likewise
        bool preference = false;
    };

    // Throws the size failure of xml_access_utility for an oversized document.
    explicit rt_script_preference(std::string document);
    ~rt_script_preference() override;

    // False for a malformed document (the record stays empty) and when a name, description or
    // copyright was already read.
    bool parse() override;
    plugin_preference_data get_plugin_preference_data() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace xml_access_library
