#pragma once
// The answer of an RT 2010 bundle: one markup text (DRT or XHTML), an error or a pass-through
// request, written as a contents document or an error item list.

#include <cstdint>
#include <memory>
#include <string>

#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

class message_rt2010 : public abstract_ruvo_plugin_message {
public:
    static constexpr int MARKUP_TYPE_DRT = 1;  // any other type is XHTML
    static constexpr std::size_t MARKUP_LIMIT = 102400;
    static constexpr std::size_t ERROR_LIMIT = 64;

    struct markuptext {
        std::u16string text;
        int type = 0;
    };

    message_rt2010();
    ~message_rt2010() override;
    message_rt2010(const message_rt2010&) = delete;
    message_rt2010& operator=(const message_rt2010&) = delete;

    // The text is cut to MARKUP_LIMIT code units.
    void set_markuptext(const markuptext& value);
    // Also marks the message as an error answer.
    void set_error(const std::u16string& text);
    // Only 0 (nothing to show) and 1 (pass through) are taken; other values change nothing.
    void set_through(int through);
    // 0 an answer to show, 1 an error, 2 nothing to show, 3 pass through.
    int get_return_type() const;

    const markuptext& get_markuptext() const;
    const std::u16string& get_error() const;
    bool is_error() const;
    int get_through() const;

    // The contents document; the two numbers are accepted for symmetry and not written.
    std::string make_xml_string_to_markuptext(std::uint32_t plugin_index,
                                              std::uint32_t generation_id) const;
    // The error item list. RT errors are not written to the plug-in error log.
    std::string make_xml_string_to_error_and_output_log() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
