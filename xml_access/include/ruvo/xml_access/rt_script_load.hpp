#pragma once
// Reader of the content an RT script plug-in prints: a root element typed "script_content"
// whose first content element holds escaped markup.

#include <memory>
#include <string>

#include "ruvo/xml_access/abstract_xml_access.hpp"

namespace xml_access_library {

class rt_script_load : public abstract_xml_access {
public:
    // Throws the size failure of xml_access_utility for an oversized document.
    explicit rt_script_load(std::string document);
    ~rt_script_load() override;

    // False for a malformed document and when a markup text is already held.
    bool parse() override;
    // The markup text, at most 102400 code units; empty when there is none.
    std::u16string get_markuptext_data() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace xml_access_library
