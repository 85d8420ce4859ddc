#pragma once
// Reader of the candidate list a script plug-in of the direct interface prints: every item
// element whose type attribute is "script_candidate" is one candidate.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/xml_access/abstract_xml_access.hpp"
#include "ruvo/xml_access/alternative_type.hpp"

namespace xml_access_library {

class script_load : public abstract_xml_access {
public:
    struct candidate_data {
        std::u16string title;              // at most 100 code units
        std::u16string comment;            // at most 10240
        std::u16string alternative;        // at most 512; empty unless a definite or URL string
        std::u16string alternative_type;   // one of RUVO_PLUGIN_ALTERNATIVE_TYPE_*, or empty
        std::u16string alternative_alias;  // at most 100
        std::u16string info;               // at most 64
    };

    // Records kept from one document; later candidates are dropped.
    static constexpr std::size_t MAX_CANDIDATES = 101;

    // Throws the size failure of xml_access_utility for an oversized document.
    explicit script_load(std::string document);
    ~script_load() override;

    // False for a malformed document (records read before the failure stay) and when records
    // are already held.
    bool parse() override;
    std::vector<candidate_data> get_candidate_data_array() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace xml_access_library
