#include "comment_conversion.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace ruvo_plugin_message_detail {
namespace {

constexpr char16_t ESCAPE = 0x1B;
constexpr char16_t RED_MARK = 0x05;      // after ESCAPE: COMMON_COMMENT_DECORATION_A
constexpr char16_t DROPPED_MARK = 0x04;  // after ESCAPE: COMMON_COMMENT_DECORATION_B

constexpr std::u16string_view WRITTEN_BREAK = u"\\n";
constexpr std::u16string_view TAG_FONT_START = u"<font color=\"#ff0000\">";
constexpr std::u16string_view TAG_FONT_END = u"</font>";
constexpr std::u16string_view TAG_BR = u"<br />";

// The entity of each unit below 0x80 that needs one; empty for the others.
struct entity_table {
    std::u16string_view entities[0x80] = {};
    constexpr entity_table() {
        entities[u'&'] = u"&amp;";
        entities[u'<'] = u"&lt;";
        entities[u'>'] = u"&gt;";
        entities[u'\''] = u"&apos;";
        entities[u'"'] = u"&quot;";
    }
};
constexpr entity_table ENTITIES;

// The escaped text with its red sections, and every COMMON_COMMENT_DECORATION_B deleted as it is
// written: a mark that meets an escape just written takes it back out, which also deletes the
// pairs that earlier deletions join together. Escaping neither makes nor breaks a decoration or
// a written break (entities hold neither a backslash, an 'n' nor a control unit), so sections
// are found in the unescaped text. Written straight into a buffer sized for the worst case.
class marked_text {
public:
    explicit marked_text(char16_t* buffer) : begin_(buffer), out_(buffer) {}

    void put_escaped(std::u16string_view units) {
        char16_t* out = out_;
        for (const char16_t unit : units) {
            if (unit > u'>') {  // above every unit that needs care
                *out++ = unit;
            } else if (!ENTITIES.entities[unit].empty()) {
                const std::u16string_view entity = ENTITIES.entities[unit];
                out = std::copy(entity.begin(), entity.end(), out);
            } else if (unit == DROPPED_MARK && out != begin_ && out[-1] == ESCAPE) {
                --out;
            } else {
                *out++ = unit;
            }
        }
        out_ = out;
    }
    void put_markup(std::u16string_view markup) {
        out_ = std::copy(markup.begin(), markup.end(), out_);
    }

    std::u16string_view text() const { return {begin_, static_cast<std::size_t>(out_ - begin_)}; }

private:
    char16_t* begin_;
    char16_t* out_;
};

}  // namespace

std::u16string convert_comment(std::u16string_view comment) {
    // Escaping at most sextuples a unit, and a red section of at least four units adds its two
    // tags; a line end at most sextuples again.
    thread_local std::u16string marked_buffer;
    thread_local std::u16string result_buffer;
    marked_buffer.resize(comment.size() * 8 + 64);
    marked_text marked(marked_buffer.data());
    bool sections_left = true;
    std::size_t position = 0;
    while (position < comment.size()) {
        const std::size_t mark =
            sections_left ? comment.find(ESCAPE, position) : std::u16string_view::npos;
        const bool red = mark != std::u16string_view::npos && mark + 1 < comment.size() &&
                         comment[mark + 1] == RED_MARK;
        if (!red) {
            const std::size_t end = (mark == std::u16string_view::npos) ? comment.size() : mark + 1;
            marked.put_escaped(comment.substr(position, end - position));
            position = end;
            continue;
        }
        const std::size_t line_end = comment.find(WRITTEN_BREAK, mark + 2);
        if (line_end == std::u16string_view::npos) {
            sections_left = false;  // no later section can end either
            continue;
        }
        marked.put_escaped(comment.substr(position, mark - position));
        marked.put_markup(TAG_FONT_START);
        marked.put_escaped(comment.substr(mark + 2, line_end - mark - 2));
        marked.put_markup(TAG_FONT_END);
        marked.put_markup(WRITTEN_BREAK);
        position = line_end + WRITTEN_BREAK.size();
    }

    // Line ends: a written break, with one blank before it dropped, and a line feed.
    const std::u16string_view text = marked.text();
    result_buffer.resize(text.size() * 6 + 16);
    char16_t* out = result_buffer.data();
    const char16_t* in = text.data();
    const char16_t* const end = in + text.size();
    const auto break_at = [end](const char16_t* at) {
        return end - at >= 2 && at[0] == u'\\' && at[1] == u'n';
    };
    while (in != end) {
        const char16_t unit = *in;
        if (unit != u' ' && unit != u'\\' && unit != u'\n') {
            *out++ = unit;
            in += 1;
        } else if (unit == u' ' && break_at(in + 1)) {
            out = std::copy(TAG_BR.begin(), TAG_BR.end(), out);
            in += 3;
        } else if (unit == u'\\' && break_at(in)) {
            out = std::copy(TAG_BR.begin(), TAG_BR.end(), out);
            in += 2;
        } else if (unit == u'\n') {
            out = std::copy(TAG_BR.begin(), TAG_BR.end(), out);
            in += 1;
        } else {
            *out++ = unit;
            in += 1;
        }
    }
    return std::u16string(result_buffer.data(), out);
}

}  // namespace ruvo_plugin_message_detail
