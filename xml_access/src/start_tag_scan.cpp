#include "start_tag_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace xml_access_library::detail {
namespace {

// The document as a sequence of code units of one width and byte order.
template <std::size_t Width, bool BigEndian>
class unit_reader {
public:
    explicit unit_reader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
          count_(bytes.size() / Width) {}

    std::size_t size() const { return count_; }

    std::uint32_t at(std::size_t index) const {
        const unsigned char* unit = data_ + index * Width;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < Width; ++i) {
            const unsigned char byte = BigEndian ? unit[i] : unit[Width - 1 - i];
            value = (value << 8) | byte;
        }
        return value;
    }

    // The index of the next `unit` at or after `from`; size() when there is none.
    std::size_t find(std::uint32_t unit, std::size_t from) const {
        if constexpr (Width == 1) {
            if (from >= count_) {
                return count_;
            }
            const void* found = std::memchr(data_ + from, static_cast<int>(unit), count_ - from);
            return found == nullptr
                       ? count_
                       : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data_);
        }
        for (std::size_t i = from; i < count_; ++i) {
            if (at(i) == unit) {
                return i;
            }
        }
        return count_;
    }

    // The index of the first unit at or after `from` that may end or quote inside a tag ('"',
    // '\'', '<', '>' and the units below them); size() when there is none.
    std::size_t skip_plain(std::size_t from) const {
        if constexpr (Width == 1) {
            while (from < count_ && data_[from] > '>') {
                ++from;
            }
            return from;
        }
        while (from < count_ && at(from) > '>') {
            ++from;
        }
        return from;
    }

    bool matches(std::size_t index, std::string_view ascii) const {
        if (index + ascii.size() > count_) {
            return false;
        }
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            if (at(index + i) != static_cast<unsigned char>(ascii[i])) {
                return false;
            }
        }
        return true;
    }

    // The index just past the next `ascii` at or after `from`; size() when there is none.
    std::size_t skip_past(std::string_view ascii, std::size_t from) const {
        for (std::size_t i = find(static_cast<unsigned char>(ascii[0]), from); i < count_;
             i = find(static_cast<unsigned char>(ascii[0]), i + 1)) {
            if (matches(i, ascii)) {
                return i + ascii.size();
            }
        }
        return count_;
    }

private:
    const unsigned char* data_;
    std::size_t count_;
};

bool is_quote(std::uint32_t unit) {
    return unit == '"' || unit == '\'';
}

// Past the quoted text that starts at `index`.
template <typename Units>
std::size_t skip_quoted(const Units& units, std::size_t index) {
    const std::size_t close = units.find(units.at(index), index + 1);
    return close < units.size() ? close + 1 : units.size();
}

// Past a declaration "<!DOCTYPE ...>" whose "<!" ends just before `index`: quoted texts,
// comments and processing instructions are passed over whole, and the '>' that ends it is the
// first one outside the internal subset's brackets.
template <typename Units>
std::size_t skip_declaration(const Units& units, std::size_t index) {
    int depth = 0;
    while (index < units.size()) {
        const std::uint32_t unit = units.at(index);
        if (is_quote(unit)) {
            index = skip_quoted(units, index);
        } else if (units.matches(index, "<!--")) {
            index = units.skip_past("-->", index + 4);
        } else if (units.matches(index, "<?")) {
            index = units.skip_past("?>", index + 2);
        } else if (unit == '[') {
            ++depth;
            ++index;
        } else if (unit == ']') {
            --depth;
            ++index;
        } else if (unit == '>' && depth <= 0) {
            return index + 1;
        } else {
            ++index;
        }
    }
    return index;
}

template <typename Units>
bool scan(const Units& units, std::size_t limit) {
    std::size_t index = 0;
    while (true) {
        index = units.find('<', index);
        if (index >= units.size()) {
            return true;
        }
        ++index;
        const std::uint32_t kind = index < units.size() ? units.at(index) : 0;
        if (kind == '!') {
            if (units.matches(index, "!--")) {
                index = units.skip_past("-->", index + 3);
            } else if (units.matches(index, "![CDATA[")) {
                index = units.skip_past("]]>", index + 8);
            } else {
                index = skip_declaration(units, index + 1);
            }
        } else if (kind == '?') {
            index = units.skip_past("?>", index + 1);
        } else if (kind == '/') {
            index = units.find('>', index);
        } else {
            // A start tag: every attribute has exactly one quoted value.
            std::size_t attributes = 0;
            index = units.skip_plain(index);
            while (index < units.size()) {
                const std::uint32_t unit = units.at(index);
                if (unit > '>') {
                    ++index;  // past every unit that matters here
                } else if (is_quote(unit)) {
                    if (++attributes > limit) {
                        return false;
                    }
                    index = skip_quoted(units, index);
                } else if (unit == '>' || unit == '<') {
                    break;  // the tag ends (a '<' here is malformed and left to the parser)
                } else {
                    ++index;
                }
            }
        }
    }
}

// Whether the bytes hold no more than `limit` quote bytes ('"' and '\'') in all. Every
// attribute the scan counts opens with a quote unit, which in any of the encodings read holds
// such a byte, so a document within this bound needs no scan; most documents are, and memchr
// finds that at memory speed.
bool few_quote_bytes(std::string_view bytes, std::size_t limit) {
    std::size_t count = 0;
    for (const char quote : {'"', '\''}) {
        for (std::size_t at = bytes.find(quote); at != std::string_view::npos;
             at = bytes.find(quote, at + 1)) {
            if (++count > limit) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool start_tags_within_attribute_limit(std::string_view bytes, std::size_t limit) {
    if (few_quote_bytes(bytes, limit)) {
        return true;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto starts = [&](std::initializer_list<unsigned char> prefix) {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b);
    };
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) {
        return scan(unit_reader<4, true>(bytes), limit);
    }
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) {
        return scan(unit_reader<4, false>(bytes), limit);
    }
    if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C, 0x00, 0x3F})) {
        return scan(unit_reader<2, true>(bytes), limit);
    }
    if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00, 0x3F, 0x00})) {
        return scan(unit_reader<2, false>(bytes), limit);
    }
    if (starts({0x4C, 0x6F, 0xA7, 0x94})) {
        return true;  // EBCDIC
    }
    return scan(unit_reader<1, true>(bytes), limit);
}

}  // namespace xml_access_library::detail
