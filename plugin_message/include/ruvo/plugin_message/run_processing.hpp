#pragma once
// The answer of one processing request: candidates (notation, comment, alternative), or a
// text with URL and tooltip, or an error. Lengths are in UTF-16 code units. Adders and setters
// return 0 stored, 1 out of memory, 2 other failure, 4 list full, 5 URL longer than 512.

#include <cstdint>
#include <memory>

#include "ruvo/plugin_message/plugin_message.hpp"

class plugin_run_processing_impl;

// Markup a plug-in may put into a candidate comment. The written line break (backslash, n)
// ends a line, and so does a line feed; a section from COMMON_COMMENT_DECORATION_A to the next
// written line break is shown in red; COMMON_COMMENT_DECORATION_B is dropped.
constexpr char16_t RUVO_JIKOHO_COMMENT_DELIMITER[] = u"\\n";
constexpr char16_t COMMON_COMMENT_DECORATION_A[] = u"\x1b\x05";
constexpr char16_t COMMON_COMMENT_DECORATION_B[] = u"\x1b\x04";

class RUVO_PLUGIN_MESSAGE_API ruvo_plugin_message_run_processing
    : public abstract_ruvo_plugin_message {
public:
    ruvo_plugin_message_run_processing();
    ~ruvo_plugin_message_run_processing() override;
    ruvo_plugin_message_run_processing(const ruvo_plugin_message_run_processing&) = delete;
    ruvo_plugin_message_run_processing& operator=(const ruvo_plugin_message_run_processing&) =
        delete;

    std::int32_t add_candidate_hyoki(const char16_t* text, std::uint32_t length);
    std::uint32_t get_count_candidate_hyoki() const;
    std::uint32_t get_size_candidate_hyoki(std::uint32_t index) const;
    bool get_candidate_hyoki(std::uint32_t index, char16_t* buffer,
                             std::uint32_t buffer_length) const;

    std::int32_t add_candidate_comment(const char16_t* text, std::uint32_t length);
    std::uint32_t get_count_candidate_comment() const;
    std::uint32_t get_size_candidate_comment(std::uint32_t index) const;
    bool get_candidate_comment(std::uint32_t index, char16_t* buffer,
                               std::uint32_t buffer_length) const;

    // type 0: a definite string replacing the reading; type 1: a URL to open.
    std::int32_t add_candidate_alternative(const char16_t* text, std::uint32_t length,
                                           std::int32_t type);
    std::uint32_t get_count_candidate_alternative() const;
    std::uint32_t get_size_candidate_alternative(std::uint32_t index) const;
    bool get_candidate_alternative(std::uint32_t index, char16_t* buffer,
                                   std::uint32_t buffer_length, std::int32_t& type) const;

    std::int32_t set_text(const char16_t* text, std::uint32_t length);
    std::uint32_t get_size_text() const;
    bool get_text(char16_t* buffer, std::uint32_t buffer_length) const;

    std::int32_t set_text_url(const char16_t* text, std::uint32_t length);
    std::uint32_t get_size_text_url() const;
    bool get_text_url(char16_t* buffer, std::uint32_t buffer_length) const;

    std::int32_t set_text_url_description(const char16_t* text, std::uint32_t length);
    std::uint32_t get_size_text_url_description() const;
    bool get_text_url_description(char16_t* buffer, std::uint32_t buffer_length) const;

    std::int32_t set_tooltip(const char16_t* text, std::uint32_t length);
    std::uint32_t get_size_tooltip() const;
    bool get_tooltip(char16_t* buffer, std::uint32_t buffer_length) const;

    // The shown text goes to the user, the logged text only to the error log.
    std::int32_t set_error(const char16_t* shown, std::uint32_t shown_length,
                           const char16_t* logged, std::uint32_t logged_length);
    std::uint32_t get_size_error_notify_on() const;
    bool get_error_notify_on(char16_t* buffer, std::uint32_t buffer_length) const;
    std::uint32_t get_size_error_notify_off() const;
    bool get_error_notify_off(char16_t* buffer, std::uint32_t buffer_length) const;

    // 1 error, 0 candidates/text/tooltip present, 2 nothing.
    std::int32_t get_return_type() const;

private:
    std::unique_ptr<plugin_run_processing_impl> impl_;
};
