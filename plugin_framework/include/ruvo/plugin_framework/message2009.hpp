#pragma once
// The answer of a 2009 bundle: candidates, a text, an error or a pass-through request, kept
// within the limits the input method accepts, and written as item-list documents.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/plugin_message/plugin_message.hpp"

namespace ruvo_plugin {

class message2009 : public abstract_ruvo_plugin_message {
public:
    // Alternative types of a candidate.
    static constexpr int ALTERNATIVE_DEFINITE_STRING = 0;
    static constexpr int ALTERNATIVE_URL_JUMP = 1;
    static constexpr int ALTERNATIVE_RESEARCH_FUNCTION = 2;
    static constexpr int ALTERNATIVE_CALLBACKONLY_FUNCTION = 3;

    // Limits in UTF-16 code units; longer values are cut.
    static constexpr std::size_t CANDIDATE_LIMIT = 100;
    static constexpr std::size_t TITLE_LIMIT = 100;
    static constexpr std::size_t COMMENT_LIMIT = 10240;
    static constexpr std::size_t TARGET_LIMIT = 512;  // a longer URL is dropped, not cut
    static constexpr std::size_t ALIAS_LIMIT = 100;
    static constexpr std::size_t INFO_LIMIT = 64;
    static constexpr std::size_t TEXT_LIMIT = 10240;
    static constexpr std::size_t ERROR_LIMIT = 64;

    struct candidate {
        std::u16string title;
        std::u16string comment;
        std::u16string alternative;  // the target
        std::u16string alternative_alias;
        int alternative_type = ALTERNATIVE_DEFINITE_STRING;
        std::u16string info;
    };

    message2009();
    ~message2009() override;
    message2009(const message2009&) = delete;
    message2009& operator=(const message2009&) = delete;

    // Appends the candidate cut to the limits while fewer than 100 are held; drops it after.
    void add_candidate(const candidate& value);
    void add_candidate(candidate&& value);  // the same, cutting the given texts in place
    void set_text(const std::u16string& text);
    // Also marks the message as an error answer.
    void set_error(const std::u16string& text);
    // Only 0 (nothing to show) and 1 (pass through) are taken; other values change nothing.
    void set_through(int through);
    // 0 an answer to show, 1 an error, 2 nothing to show, 3 pass through.
    int get_return_type() const;

    const std::vector<candidate>& get_candidates() const;
    const std::u16string& get_text() const;
    const std::u16string& get_error() const;
    bool is_error() const;
    int get_through() const;

    // Item-list documents in UTF-8.
    std::string make_xml_string_to_candidate(std::uint32_t plugin_index,
                                             std::uint32_t generation_id) const;
    std::string make_xml_string_to_text() const;
    // Writes the error text, when there is one, to the plug-in error log first.
    std::string make_xml_string_to_error_and_output_log() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace ruvo_plugin
