#pragma once
// Reader of a setup package's "SETUPINFO.XML": one record per setup_info element.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/xml_access/abstract_xml_access.hpp"

namespace xml_access_library {

class ruvo_plugin_setup_info : public abstract_xml_access {
public:
    struct setup_info_data {
        std::u16string data_folder_name;
        std::u16string plugin_file_name;
        bool plugin_enable = false;
        bool only_individual_run = false;
        std::int32_t add_position = 0;  // never negative
    };
    using setup_info_data_array = std::vector<std::shared_ptr<setup_info_data>>;

    // Throws the size failure of xml_access_utility for an oversized document.
    explicit ruvo_plugin_setup_info(std::string document);
    ~ruvo_plugin_setup_info() override;

    // False for a malformed document (records read before the failure stay) and when records
    // are already held.
    bool parse() override;
    // The records in document order; the caller shares them with the reader.
    virtual setup_info_data_array get_setup_info_data_array() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace xml_access_library
