#pragma once
// The answer of a script plug-in: the candidates its result document listed, unchanged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

class message_script : public abstract_ruvo_plugin_message {
public:
    struct candidate {
        std::u16string title;
        std::u16string comment;
        std::u16string alternative;  // the target
        std::u16string alternative_alias;
        std::u16string alternative_type;  // the type word, as the script wrote it
        std::u16string info;
    };

    message_script();
    ~message_script() override;
    message_script(const message_script&) = delete;
    message_script& operator=(const message_script&) = delete;

    void add_candidate(const candidate& value);
    // 0 when there is a candidate, else 2.
    int get_return_type() const;
    const std::vector<candidate>& get_candidates() const;

    std::string make_xml_string_to_candidate(std::uint32_t plugin_index,
                                             std::uint32_t generation_id) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
