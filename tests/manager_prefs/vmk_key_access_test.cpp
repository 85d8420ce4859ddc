/*
 * Checks the key tables that vmk_key_access::getInstance returns for each kind: their sizes, that
 * every named code and its name map to each other, and which codes kinds 0 and 1 accept and under
 * what names. It also checks which kinds share one instance, compared by pointer. A last test
 * checks that a default-built proxy_preferences_share reports no proxy, port 0 and no credentials.
 */
#include "ruvo/manager_prefs/vmk_key_access.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ruvo/manager_prefs/share_proxy_settings.hpp"

namespace {

using ruvo_plugin::vmk_key_access;

// Expected count of distinct base key names and of accepted codes for one kind.
struct table_size_case {
    std::uint32_t kind;
    std::size_t base_names;
    std::size_t codes;
};

TEST(VmkKeyAccessTest, TablesHaveTheirSizesAndEveryNameMapsBackToItsCode) {
    // Kinds 2 and 99 expect the same sizes as kind 0, while kind 1 has the larger table.
    const table_size_case cases[] = {{0, 78, 524}, {1, 87, 590}, {2, 78, 524}, {99, 78, 524}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const vmk_key_access* table = vmk_key_access::getInstance(c.kind);
        const auto names = table->get_vmk_base_key_names();
        EXPECT_EQ(names.size(), c.base_names);
        // The set drops duplicates, so equal sizes show the base names are all distinct.
        EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), c.base_names);
        EXPECT_EQ(table->get_vmk_key_count(), c.codes);

        // Every code below the highest possible one is named, and the name leads back to it.
        std::size_t named = 0;
        // Every code below 0x4000 is scanned: an accepted code must have a non-empty name that
        // maps back to it, and any other code must have an empty name. The count of accepted codes
        // must then equal get_vmk_key_count.
        for (std::uint32_t code = 0; code < 0x4000; ++code) {
            if (table->is_vmk_key(code)) {
                ++named;
                const std::u16string name = table->get_vmk_key_name(code);
                ASSERT_FALSE(name.empty()) << code;
                EXPECT_EQ(table->get_vmk_key_code(name), code);
            } else {
                EXPECT_TRUE(table->get_vmk_key_name(code).empty()) << code;
            }
        }
        EXPECT_EQ(named, c.codes);
    }
}

struct key_case {
    std::uint32_t code;
    bool in_kind0;
    bool in_kind1;
    // Empty when kind 1 does not accept the code.
    const char16_t* name;  // in the table of kind 1
};

// In these cases 0x400 adds Shift, 0x1000 Ctrl and 0x2000 Option, and 0x100 marks keys such as tab
// and F1. For example, 0x3509 = 0x109 tab + 0x400 + 0x1000 + 0x2000 gives
// "tab【shift】【ctrl】【option】", and 0x2061 is 'a' (0x61) + 0x2000, named "A【option】".
TEST(VmkKeyAccessTest, CodesFollowTheRowRules) {
    const key_case cases[] = {
        {0x1030, true, true, u"0【ctrl】"},  // the default candidate-change key
        {0x30, false, false, u""},           // the plain digit types itself
        {0x430, false, false, u""},          // and so does Shift with it
        {0x109, true, true, u"tab"},         // the old default
        {0x509, true, true, u"tab【shift】"},
        {0x3509, true, true, u"tab【shift】【ctrl】【option】"},
        {0x11B, false, true, u"Esc"},
        {0x1020, true, true, u"space【ctrl】"},
        {0x41, false, false, u""},
        {0x1001, true, true, u"A【ctrl】"},
        {0x1401, true, true, u"A【shift】【ctrl】"},
        {0x2061, true, true, u"A【option】"},
        {0x2461, true, true, u"A【shift】【option】"},
        {0x3001, true, true, u"A【ctrl】【option】"},
        {0x3401, true, true, u"A【shift】【ctrl】【option】"},
        {0x2041, false, false, u""},  // Option with a letter uses the lower-case character
        {0x1000, true, true, u"@【ctrl】"},
        {0x2040, true, true, u"@【option】"},
        {0x101C, true, true, u"¥【ctrl】"},
        {0x205C, true, true, u"¥【option】"},
        {0x101F, true, true, u"_【ctrl】"},
        {0x121, true, true, u"F1"},
        {0x12F, true, true, u"F15"},
        {0x150, false, true, u"かな"},
        {0x164, false, true, u"⌦"},
        {0x102D, false, true, u"-【ctrl】"},
        {0x2027, false, true, u"'【option】"},
        {0x342A, true, true, u"*【shift】【ctrl】【option】"},
    };
    const vmk_key_access* ordinary = vmk_key_access::getInstance(0);
    const vmk_key_access* extended = vmk_key_access::getInstance(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ordinary->is_vmk_key(c.code), c.in_kind0);
        EXPECT_EQ(extended->is_vmk_key(c.code), c.in_kind1);
        EXPECT_EQ(extended->get_vmk_key_name(c.code), c.name);
    }
}

// Kinds 0 and 1 each get their own instance, while kinds 2 and 7 share one. That shared instance
// is a separate object from kind 0's, yet has the same base names and code count.
TEST(VmkKeyAccessTest, KindsShareInstancesOnlyBeyondOne) {
    const vmk_key_access* kind0 = vmk_key_access::getInstance(0);
    const vmk_key_access* kind2 = vmk_key_access::getInstance(2);
    EXPECT_NE(kind0, kind2);
    EXPECT_NE(kind0, vmk_key_access::getInstance(1));
    EXPECT_EQ(kind0, vmk_key_access::getInstance(0));
    EXPECT_EQ(kind2, vmk_key_access::getInstance(7));
    EXPECT_EQ(kind0->get_vmk_base_key_names(), kind2->get_vmk_base_key_names());
    EXPECT_EQ(kind0->get_vmk_key_count(), kind2->get_vmk_key_count());
}

TEST(ProxyPreferencesShareTest, NoProxyIsSet) {
    const ruvo_plugin::proxy_preferences_share proxy;
    EXPECT_FALSE(proxy.is_enable_proxy());
    EXPECT_TRUE(proxy.get_proxy_address().empty());
    EXPECT_EQ(proxy.get_proxy_port(), 0u);
    EXPECT_FALSE(proxy.is_enable_authentication());
    EXPECT_TRUE(proxy.get_proxy_username().empty());
    EXPECT_TRUE(proxy.get_proxy_password().empty());
}

}  // namespace
