#pragma once
// The answer of an RT script plug-in: one markup text, kept whole.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

class message_rt_script : public abstract_ruvo_plugin_message {
public:
    static constexpr int MARKUP_TYPE_DRT = 1;  // any other type is XHTML

    struct markuptext {
        std::u16string text;
        int type = 0;
    };

    message_rt_script();
    ~message_rt_script() override;
    message_rt_script(const message_rt_script&) = delete;
    message_rt_script& operator=(const message_rt_script&) = delete;

    void set_markuptext(const markuptext& value);
    // 0 when the markup text is not empty, else 2.
    int get_return_type() const;
    const markuptext& get_markuptext() const;

    // The contents document; the two numbers are accepted for symmetry and not written.
    std::string make_xml_string_to_markuptext(std::uint32_t plugin_index,
                                              std::uint32_t generation_id) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
