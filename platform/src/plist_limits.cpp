#include "ruvo/platform/plist_limits.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace ruvo_plugin::plist_limits {

namespace {

constexpr std::string_view BINARY_MAGIC = "bplist00";
constexpr std::size_t TRAILER_SIZE = 32;

// ---- XML -------------------------------------------------------------------------------------

// Skips past `terminator` from position; npos when it never comes.
std::size_t skip_past(std::string_view text, std::size_t position, std::string_view terminator) {
    const std::size_t found = text.find(terminator, position);
    return found == std::string_view::npos ? found : found + terminator.size();
}

// The end of a start or end tag beginning at position ('<'), quotes respected; npos if none.
std::size_t tag_end(std::string_view text, std::size_t position) {
    char quote = 0;
    for (std::size_t i = position + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The end of a document type declaration, internal subset included.
std::size_t doctype_end(std::string_view text, std::size_t position) {
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// libplist asserts (and so aborts the process) on a string holding U+0000, which its XML reader
// makes from a NUL byte or a character reference to 0.
bool has_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return true;
    }
    for (std::size_t at = text.find("&#"); at != std::string_view::npos;
         at = text.find("&#", at + 2)) {
        std::size_t digit = at + 2;
        const bool hex = digit < text.size() && (text[digit] == 'x' || text[digit] == 'X');
        if (hex) {
            ++digit;
        }
        const std::size_t end = text.find_first_not_of('0', digit);
        if (end != digit && end != std::string_view::npos && text[end] == ';') {
            return true;
        }
    }
    return false;
}

bool xml_within(std::string_view text, const limits& bounds) {
    if (has_nul(text)) {
        return false;
    }
    // Element depth counts <plist> and the innermost value's element as well.
    const std::size_t max_elements_deep = bounds.max_depth + 2;
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t position = 0;
    while ((position = text.find('<', position)) != std::string_view::npos) {
        const std::string_view rest = text.substr(position);
        if (rest.starts_with("<?")) {
            position = skip_past(text, position + 2, "?>");
        } else if (rest.starts_with("<!--")) {
            position = skip_past(text, position + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            position = skip_past(text, position + 9, "]]>");
        } else if (rest.starts_with("<!")) {
            position = doctype_end(text, position + 2);
        } else {
            const std::size_t end = tag_end(text, position);
            if (end == std::string_view::npos) {
                return true;  // unterminated: the parser refuses it
            }
            if (rest.starts_with("</")) {
                if (depth > 0) {
                    --depth;
                }
            } else if (text[end - 1] != '/') {
                if (++depth > max_elements_deep) {
                    return false;
                }
                if (++elements > bounds.max_nodes) {
                    return false;
                }
            } else if (++elements > bounds.max_nodes) {
                return false;
            }
            position = end + 1;
        }
        if (position == std::string_view::npos) {
            return true;
        }
    }
    return true;
}

// ---- binary ----------------------------------------------------------------------------------

std::uint64_t read_big_endian(const unsigned char* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

class binary_reader {
public:
    explicit binary_reader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    // Reads the trailer and the offset table; false when they are out of range.
    bool open() {
        if (size_ < BINARY_MAGIC.size() + TRAILER_SIZE) {
            return false;
        }
        const unsigned char* trailer = data_ + size_ - TRAILER_SIZE;
        offset_size_ = trailer[6];
        ref_size_ = trailer[7];
        const std::uint64_t objects = read_big_endian(trailer + 8, 8);
        top_ = read_big_endian(trailer + 16, 8);
        const std::uint64_t table = read_big_endian(trailer + 24, 8);
        const std::size_t body_end = size_ - TRAILER_SIZE;
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8 ||
            objects == 0 || top_ >= objects || table < BINARY_MAGIC.size() || table > body_end ||
            objects > (body_end - table) / offset_size_) {
            return false;
        }
        offsets_.resize(static_cast<std::size_t>(objects));
        for (std::size_t i = 0; i < offsets_.size(); ++i) {
            const std::uint64_t offset = read_big_endian(
                data_ + static_cast<std::size_t>(table) + i * offset_size_, offset_size_);
            if (offset < BINARY_MAGIC.size() || offset >= table) {
                return false;
            }
            offsets_[i] = static_cast<std::size_t>(offset);
        }
        body_end_ = static_cast<std::size_t>(table);
        return true;
    }

    std::uint64_t top() const { return top_; }
    std::size_t object_count() const { return offsets_.size(); }

    // The references a container object holds (keys and values of a dictionary alike); empty
    // for every other kind. nullopt when the object is broken or is a string holding U+0000.
    std::optional<std::vector<std::uint64_t>> children(std::uint64_t object) const {
        std::size_t position = offsets_[static_cast<std::size_t>(object)];
        const unsigned char marker = data_[position++];
        const unsigned type = marker >> 4;
        const bool array_like = type == 0xA || type == 0xB || type == 0xC;
        const bool dictionary = type == 0xD;
        const bool string = type == 0x5 || type == 0x6 || type == 0x7;
        if (!array_like && !dictionary && !string) {
            return std::vector<std::uint64_t>{};
        }
        std::uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            // The count follows as an integer object: marker 0x1n, then 2^n bytes.
            if (position >= body_end_ || (data_[position] >> 4) != 0x1) {
                return std::nullopt;
            }
            const std::size_t width = std::size_t{1} << (data_[position] & 0x0F);
            ++position;
            if (width > 8 || width > body_end_ - position) {
                return std::nullopt;
            }
            count = read_big_endian(data_ + position, width);
            position += width;
        }
        if (string) {
            // Keys are strings too. libplist aborts on one that holds U+0000.
            const std::size_t unit = type == 0x6 ? 2 : 1;
            if (count > (body_end_ - position) / unit) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* at = data_ + position + i * unit;
                if (at[0] == 0 && (unit == 1 || at[1] == 0)) {
                    return std::nullopt;
                }
            }
            return std::vector<std::uint64_t>{};
        }
        const std::uint64_t references = dictionary ? count * 2 : count;
        if (count > body_end_ || references > (body_end_ - position) / ref_size_) {
            return std::nullopt;
        }
        std::vector<std::uint64_t> result(static_cast<std::size_t>(references));
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] = read_big_endian(data_ + position + i * ref_size_, ref_size_);
            if (result[i] >= offsets_.size()) {
                return std::nullopt;
            }
        }
        return result;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t body_end_ = 0;
    std::size_t offset_size_ = 0;
    std::size_t ref_size_ = 0;
    std::uint64_t top_ = 0;
    std::vector<std::size_t> offsets_;
};

bool binary_within(std::string_view bytes, const limits& bounds) {
    binary_reader reader(bytes);
    if (!reader.open()) {
        return false;
    }
    // Measures the tree libplist would build, shared references expanded, without building it:
    // each object's expanded size and height are worked out once, after its children's, so a
    // small file that expands to the node limit costs its object count, not the limit. A
    // container met again while its own children are being measured is a reference cycle.
    const std::size_t count = reader.object_count();
    const std::size_t too_many = bounds.max_nodes + 1;
    enum class state : std::uint8_t { unseen, open, measured };
    std::vector<state> states(count, state::unseen);
    std::vector<std::size_t> sizes(count, 0);
    std::vector<std::size_t> heights(count, 0);
    std::vector<std::vector<std::uint64_t>> references(count);
    struct frame {
        std::size_t object;
        std::size_t next;
    };
    std::vector<frame> stack;
    // Reads an object's references; a leaf or an empty container is measured at once.
    auto enter = [&](std::uint64_t object) {
        const auto index = static_cast<std::size_t>(object);
        if (states[index] == state::measured) {
            return true;
        }
        if (states[index] == state::open) {
            return false;
        }
        std::optional<std::vector<std::uint64_t>> children = reader.children(object);
        if (!children) {
            return false;
        }
        if (children->empty()) {
            sizes[index] = 1;
            states[index] = state::measured;
            return true;
        }
        // Non-empty containers inside one another: the depth libplist recurses to.
        if (stack.size() + 1 > bounds.max_depth) {
            return false;
        }
        references[index] = std::move(*children);
        states[index] = state::open;
        stack.push_back({index, 0});
        return true;
    };
    if (!enter(reader.top())) {
        return false;
    }
    while (!stack.empty()) {
        frame& top = stack.back();
        const std::vector<std::uint64_t>& children = references[top.object];
        if (top.next < children.size()) {
            if (!enter(children[top.next++])) {
                return false;
            }
            continue;
        }
        std::size_t size = 1;
        std::size_t height = 0;
        for (const std::uint64_t child : children) {
            const auto index = static_cast<std::size_t>(child);
            size = std::min(size + sizes[index], too_many);
            height = std::max(height, heights[index]);
        }
        if (size == too_many || height + 1 > bounds.max_depth) {
            return false;
        }
        sizes[top.object] = size;
        heights[top.object] = height + 1;
        states[top.object] = state::measured;
        stack.pop_back();
    }
    return true;
}

}  // namespace

bool within_limits(std::string_view bytes, const limits& bounds) {
    if (bytes.starts_with(BINARY_MAGIC)) {
        return binary_within(bytes, bounds);
    }
    return xml_within(bytes, bounds);
}

std::unique_lock<std::mutex> lock_library() {
    static std::mutex mutex;
    return std::unique_lock(mutex);
}

}  // namespace ruvo_plugin::plist_limits
