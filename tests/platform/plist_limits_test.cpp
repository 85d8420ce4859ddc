/*
 * Checks within_limits, which decides whether an XML or binary property list stays within a depth
 * and node budget. nested_xml builds deep XML. binary_plist assembles a binary list from raw
 * object bytes, and binary_bomb uses it to share objects so that a tiny file describes an
 * exponential tree. The cases also cover markup that must not count as tags, NUL characters and
 * malformed binary structure.
 */
#include "ruvo/platform/plist_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace plist_limits = ruvo_plugin::plist_limits;

// Wraps inner in the given number of arrays inside a plist element. For example, nested_xml(2)
// yields <array><array><string>x</string></array></array> after the header.
std::string nested_xml(std::size_t arrays, const std::string& inner = "<string>x</string>") {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < arrays; ++i) {
        text += "<array>";
    }
    text += inner;
    for (std::size_t i = 0; i < arrays; ++i) {
        text += "</array>";
    }
    return text + "</plist>";
}

// Appends the low size bytes of value, most significant first: 0x0102 with size 2 gives 0x01 then
// 0x02. Higher bytes are dropped.
void append_big_endian(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A binary property list of one-byte offsets and references. Each object is given as its
// encoded bytes; the top object is object 0.
std::string binary_plist(const std::vector<std::string>& objects) {
    // The layout is the header, the objects in order, a table of one-byte object offsets, then a
    // 32-byte trailer. The trailer holds six zero bytes, the offset size, the reference size, and
    // eight-byte fields for the object count, the top object and the table offset. Because offsets
    // are one byte, every object must start within the first 256 bytes.
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::size_t table = out.size();
    for (const std::size_t offset : offsets) {
        append_big_endian(out, offset, 1);
    }
    out.append(6, '\0');
    out.push_back(1);  // offset size
    out.push_back(1);  // reference size
    append_big_endian(out, objects.size(), 8);
    append_big_endian(out, 0, 8);
    append_big_endian(out, table, 8);
    return out;
}

// Arrays that each refer twice to the next one: 2^levels leaves from a file of a few hundred
// bytes.
std::string binary_bomb(int levels) {
    // Object i refers twice to object i + 1, and the last object is a single true. So
    // binary_bomb(10) is 11 objects whose tree expands to 2^11 - 1 = 2047 nodes.
    std::vector<std::string> objects;
    for (int i = 0; i < levels; ++i) {
        const char next = static_cast<char>(i + 1);
        objects.push_back(std::string("\xA2") + next + next);
    }
    objects.push_back("\x09");  // true
    return binary_plist(objects);
}

TEST(plist_limits_test, xml_depth_is_bounded_and_only_real_tags_count) {
    const plist_limits::limits bounds{.max_depth = 10, .max_nodes = 1000};
    struct {
        const char* name;
        std::string bytes;
        bool within;
    } const cases[] = {
        {"at the limit", nested_xml(10), true},
        {"one deeper", nested_xml(11), false},
        {"empty innermost container", nested_xml(10, "<array/>"), true},
        {"markup inside comments, CDATA and a DOCTYPE",
         "<!DOCTYPE plist [<!ENTITY x \"<array>\">]><plist><array><!-- <array><array> -->"
         "<string><![CDATA[<array><array><array>]]></string></array></plist>",
         true},
        {"quoted > inside an attribute", "<plist a=\"<array>\"><array></array></plist>", true},
        {"200,000 levels", nested_xml(200000), false},
        {"not XML at all", "just text", true},
        {"a NUL byte", std::string("<plist><string>a\0b</string></plist>", 35), false},
        {"a reference to U+0000", "<plist><string>a&#x000;b</string></plist>", false},
        {"a decimal reference to U+0000", "<plist><key>&#0;</key></plist>", false},
        {"a reference to U+0010", "<plist><string>&#x10;&#0010;</string></plist>", true},
        {"too many elements",
         "<plist><array>" + std::string(3000, ' ') +
             [] {
                 // Builds 1001 empty true elements, one more than max_nodes allows.
                 std::string items;
                 for (int i = 0; i < 1001; ++i) {
                     items += "<true/>";
                 }
                 return items;
             }() +
             "</array></plist>",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plist_limits::within_limits(c.bytes, bounds), c.within) << c.name;
    }
}

TEST(plist_limits_test, binary_sharing_depth_and_structure_are_checked) {
    // binary_bomb(10), with depth 11 and 2047 nodes, fits these bounds. binary_bomb(40) has depth
    // 41, still under 64, but 2^41 - 1 nodes, so it fails on the node count alone.
    const plist_limits::limits bounds{.max_depth = 64, .max_nodes = 100000};
    struct {
        const char* name;
        std::string bytes;
        bool within;
    } const cases[] = {
        {"dictionary of two strings", binary_plist({"\xD1\x01\x02", "\x51k", "\x51v"}), true},
        {"a shared leaf",
         binary_plist({"\xA3\x01\x01\x01",
                       "\x53"
                       "abc"}),
         true},
        {"a small shared tree", binary_bomb(10), true},  // 2^11 - 1 nodes
        {"doubling arrays", binary_bomb(40), false},
        {"a cycle", binary_plist({"\xA1\x01", "\xA1\x00"}), false},
        {"a reference past the objects", binary_plist({"\xA1\x07"}), false},
        {"count past the end", binary_plist({"\xAF\x10\x7F\x00"}), false},
        {"magic only", "bplist00", false},
        {"a key holding NUL", binary_plist({"\xD1\x01\x02", std::string("\x52k\0", 3), "\x09"}),
         false},
        {"a UTF-16 string holding NUL",
         binary_plist({"\xA1\x01", std::string("\x62\x00\x41\x00\x00", 5)}), false},
        {"a UTF-16 string holding U+0100",
         binary_plist({"\xA1\x01", std::string("\x61\x01\x00", 3)}), true},
        {"trailer pointing nowhere", std::string("bplist00") + std::string(32, '\xFF'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plist_limits::within_limits(c.bytes, bounds), c.within) << c.name;
    }
}

TEST(plist_limits_test, a_bomb_is_refused_quickly) {
    const std::string bomb = binary_bomb(60);
    // 60 levels take 8 + 3 * 60 + 1 = 189 bytes of objects, 61 offset bytes and a 32-byte trailer.
    // That makes 282 bytes describing 2^61 - 1 nodes, refused under the default limits.
    ASSERT_LT(bomb.size(), 300u);
    EXPECT_FALSE(plist_limits::within_limits(bomb));
    const std::string deep = nested_xml(200000);
    EXPECT_FALSE(plist_limits::within_limits(deep));
}

}  // namespace
