#pragma once
// Reader of a script plug-in's preference document (the ".xml" file beside the script).

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/xml_access/abstract_xml_access.hpp"

namespace xml_access_library {

class script_preference : public abstract_xml_access {
public:
    struct plugin_preference_data {
        std::u16string name;             // at most 100 code units
        std::u16string name_short;       // at most 16
        std::u16string description;      // at most 256
        std::u16string copyright;        // at most 256
        std::int32_t major_version = 0;  // 0 to 100
        std::int32_t minor_version = 0;  // 0 to 100
        bool preference = false;
        bool callback = false;
    };

    // Throws the size failure of xml_access_utility for an oversized document.
    explicit script_preference(std::string document);
    ~script_preference() override;

    // False for a malformed document (the record stays empty) and when a name, description or
    // copyright was already read.
    bool parse() override;
    plugin_preference_data get_plugin_preference_data() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace xml_access_library
