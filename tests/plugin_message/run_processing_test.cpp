/*
 * Tests the run-processing message that a plug-in fills with its answer: each stored text's limit,
 * a cut that never splits a surrogate pair, the end at a zero unit, all-or-nothing reads and
 * behaviour when memory runs out; the three candidate lists of up to 100 entries; URL and
 * alternative rules; the return type that sums up what was set; and the conversion of candidate
 * comments to an XHTML fragment. Table-driven suites pair a name with store, size and read
 * lambdas, and gtest runs every test once per row. Out-of-memory cases come from a replaced global
 * operator new that throws while a thread-local switch is on. Comment conversion is checked on
 * fixed examples and against a step-by-step reference run on random input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ruvo/platform/string_utility.hpp"
#include "ruvo/plugin_message/run_processing.hpp"

// Allocation failure on demand: the library's operator new calls resolve to these, so a test
// can make every allocation of one call fail.
namespace {
// Thread-local, so switching it on fails only this thread's allocations while gtest and any other
// thread keep working.
thread_local bool fail_allocations = false;
}

// These replacements pair malloc with free themselves; at -O2 the compiler sees only the free
// inside operator delete and wrongly takes it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Throws before calling malloc, so the code under test sees the same bad_alloc a real shortage
    // would raise.
    if (fail_allocations) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null; asking for 1 byte keeps a zero-size new from being taken for
    // failure.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // The array form goes through the single-object form, so it obeys fail_allocations too.
    return operator new(size);
}
// Every delete form releases with free to match the malloc in operator new; the sized forms ignore
// the size.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using message = ruvo_plugin_message_run_processing;

// The largest uint32_t, which the size getters return for an index that has no entry.
constexpr std::uint32_t NO_SUCH_ENTRY = 4294967295u;

// Runs one call with every allocation failing.
template <class Call>
auto without_memory(Call&& call) {
    // The result is taken while allocations still fail and returned after the switch is off; the
    // tests expect code 1 from a store that cannot allocate.
    fail_allocations = true;
    auto result = call();
    fail_allocations = false;
    return result;
}

// The starting letter can be changed: units(20, u'A') gives the letters A to T.
std::u16string units(std::size_t count, char16_t first = u'a') {
    std::u16string text(count, u' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char16_t>(first + i % 26);
    }
    return text;
}

// Narrows the size to the uint32_t length the message's setters take.
std::uint32_t length_of(const std::u16string& text) {
    return static_cast<std::uint32_t>(text.size());
}

// One stored value of the message: how to set it and how to read it back.
struct text_value {
    const char* name;
    // Number of units kept from a longer input; each test derives its inputs and expected sizes
    // from it.
    std::uint32_t limit;
    // store returns the message's code: 0 when stored, 1 when allocation failed.
    std::function<std::int32_t(message&, const std::u16string&)> store;
    std::function<std::uint32_t(const message&)> size;
    std::function<bool(const message&, char16_t*, std::uint32_t)> read;
};

const std::vector<text_value>& text_values() {
    // A function-local static, built once, so the instantiation and the tests share the same rows;
    // candidate rows read index 0, which is why each test starts from a fresh message.
    static const std::vector<text_value> values = {
        {"hyoki", 100,
         [](message& m, const std::u16string& t) {
             return m.add_candidate_hyoki(t.data(), length_of(t));
         },
         [](const message& m) { return m.get_size_candidate_hyoki(0); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             return m.get_candidate_hyoki(0, b, n);
         }},
        {"comment", 1024,
         [](message& m, const std::u16string& t) {
             return m.add_candidate_comment(t.data(), length_of(t));
         },
         [](const message& m) { return m.get_size_candidate_comment(0); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             return m.get_candidate_comment(0, b, n);
         }},
        {"definite_alternative", 512,
         [](message& m, const std::u16string& t) {
             // Type 0 is the definite alternative, which is cut to 512 units; type 1 is refused
             // above 512 instead, as AlternativeTest shows.
             return m.add_candidate_alternative(t.data(), length_of(t), 0);
         },
         [](const message& m) { return m.get_size_candidate_alternative(0); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             std::int32_t type = -1;
             // Also requires type 0 to come back, so a read that reports another type fails the
             // row.
             return m.get_candidate_alternative(0, b, n, type) && type == 0;
         }},
        {"text", 1024,
         [](message& m, const std::u16string& t) { return m.set_text(t.data(), length_of(t)); },
         [](const message& m) { return m.get_size_text(); },
         [](const message& m, char16_t* b, std::uint32_t n) { return m.get_text(b, n); }},
        {"text_url_description", 100,
         [](message& m, const std::u16string& t) {
             return m.set_text_url_description(t.data(), length_of(t));
         },
         [](const message& m) { return m.get_size_text_url_description(); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             return m.get_text_url_description(b, n);
         }},
        {"tooltip", 512,
         [](message& m, const std::u16string& t) { return m.set_tooltip(t.data(), length_of(t)); },
         [](const message& m) { return m.get_size_tooltip(); },
         [](const message& m, char16_t* b, std::uint32_t n) { return m.get_tooltip(b, n); }},
        {"error_notify_on", 64,
         [](message& m, const std::u16string& t) {
             // The logged text is empty; only the shown text is under test in this row.
             return m.set_error(t.data(), length_of(t), u"", 0);
         },
         [](const message& m) { return m.get_size_error_notify_on(); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             return m.get_error_notify_on(b, n);
         }},
        {"error_notify_off", 1024,
         // The shown text is longer than its own limit; the logged one is cut on its own.
         [shown = units(100)](message& m, const std::u16string& t) {
             return m.set_error(shown.data(), length_of(shown), t.data(), length_of(t));
         },
         [](const message& m) { return m.get_size_error_notify_off(); },
         [](const message& m, char16_t* b, std::uint32_t n) {
             return m.get_error_notify_off(b, n);
         }},
    };
    return values;
}

std::u16string read_back(const text_value& value, const message& m) {
    // The buffer is sized from the getter so read gets exactly enough room.
    const std::uint32_t size = value.size(m);
    std::u16string text(size, u'\0');
    EXPECT_TRUE(value.read(m, text.data(), size));
    return text;
}

// Lets gtest print a parameter by its name instead of dumping the function objects.
void PrintTo(const text_value& value, std::ostream* out) {
    *out << value.name;
}

class TextValueTest : public ::testing::TestWithParam<text_value> {};

TEST_P(TextValueTest, LongerTextIsCutToItsLimit) {
    const text_value& value = GetParam();
    message m;
    // limit + 50 units; e.g. for hyoki, 150 go in and the first 100 are kept.
    const std::u16string input = units(value.limit + 50);
    ASSERT_EQ(value.store(m, input), 0);
    EXPECT_EQ(value.size(m), value.limit);
    EXPECT_EQ(read_back(value, m), input.substr(0, value.limit));
}

TEST_P(TextValueTest, CutNeverSplitsASurrogatePair) {
    const text_value& value = GetParam();
    message m;
    // An emoji across the limit: its first half would be the last unit kept.
    const std::u16string input = units(value.limit - 1) + u"\U0001F600" + units(5);
    ASSERT_EQ(value.store(m, input), 0);
    // For hyoki: letters at 0 to 98 and the pair at 99 and 100; a 100-unit cut would end on the
    // first half at 99, so 99 units are kept.
    EXPECT_EQ(read_back(value, m), input.substr(0, value.limit - 1));
    // An emoji that ends exactly at the limit stays whole.
    const std::u16string fitting = units(value.limit - 2) + u"\U0001F600" + units(5);
    message whole;
    ASSERT_EQ(value.store(whole, fitting), 0);
    // For hyoki: 98 letters plus the pair at 98 and 99 fill exactly 100 units.
    EXPECT_EQ(read_back(value, whole), fitting.substr(0, value.limit));
}

TEST_P(TextValueTest, TextEndsAtFirstZeroUnitInsideTheLimit) {
    const text_value& value = GetParam();
    message m;
    std::u16string input = units(value.limit + 50);
    // A zero at index 3 keeps "abc", well inside the limit.
    input[3] = u'\0';
    ASSERT_EQ(value.store(m, input), 0);
    EXPECT_EQ(read_back(value, m), u"abc");

    // A zero unit beyond the limit is never looked at.
    message beyond;
    std::u16string late_zero = units(value.limit + 50);
    // The zero at limit + 10 lies past the cut, so the full limit is kept.
    late_zero[value.limit + 10] = u'\0';
    ASSERT_EQ(value.store(beyond, late_zero), 0);
    EXPECT_EQ(value.size(beyond), value.limit);
}

TEST_P(TextValueTest, BufferMustHoldTheWholeText) {
    const text_value& value = GetParam();
    message m;
    const std::u16string input = units(10);
    ASSERT_EQ(value.store(m, input), 0);
    ASSERT_EQ(value.size(m), 10u);

    std::u16string exact(10, u'#');
    EXPECT_TRUE(value.read(m, exact.data(), 10));
    EXPECT_EQ(exact, input);

    std::u16string one_short(10, u'#');
    // Nine units of room for ten is refused as a whole, not filled in part.
    EXPECT_FALSE(value.read(m, one_short.data(), 9));
    EXPECT_EQ(one_short, std::u16string(10, u'#')) << "a failed read must write nothing";
}

TEST_P(TextValueTest, FailedAllocationStoresNothing) {
    const text_value& value = GetParam();
    message m;
    const std::u16string before = units(20, u'A');
    ASSERT_EQ(value.store(m, before), 0);

    // A limit-long text needs a new copy, so the store must allocate; on candidate rows it
    // appends, and the check at index 0 sees the first entry unchanged.
    const std::u16string after = units(value.limit);
    EXPECT_EQ(without_memory([&] { return value.store(m, after); }), 1);
    EXPECT_EQ(read_back(value, m), before);
}

// The name generator gives each case a readable suffix, e.g.
// AllTexts/TextValueTest.LongerTextIsCutToItsLimit/hyoki.
INSTANTIATE_TEST_SUITE_P(AllTexts, TextValueTest, ::testing::ValuesIn(text_values()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The three candidate lists.
struct candidate_list {
    const char* name;
    // add appends one fixed entry; count, size and read reach the entries by index.
    std::function<std::int32_t(message&)> add;
    std::function<std::uint32_t(const message&)> count;
    std::function<std::uint32_t(const message&, std::uint32_t)> size;
    std::function<bool(const message&, std::uint32_t, char16_t*, std::uint32_t)> read;
};

const std::vector<candidate_list>& candidate_lists() {
    // Alternative rows use type 1 with an 8-unit URL, far under its 512 limit.
    static const std::vector<candidate_list> lists = {
        {"hyoki", [](message& m) { return m.add_candidate_hyoki(u"kana", 4); },
         [](const message& m) { return m.get_count_candidate_hyoki(); },
         [](const message& m, std::uint32_t i) { return m.get_size_candidate_hyoki(i); },
         [](const message& m, std::uint32_t i, char16_t* b, std::uint32_t n) {
             return m.get_candidate_hyoki(i, b, n);
         }},
        {"comment", [](message& m) { return m.add_candidate_comment(u"note", 4); },
         [](const message& m) { return m.get_count_candidate_comment(); },
         [](const message& m, std::uint32_t i) { return m.get_size_candidate_comment(i); },
         [](const message& m, std::uint32_t i, char16_t* b, std::uint32_t n) {
             return m.get_candidate_comment(i, b, n);
         }},
        {"alternative", [](message& m) { return m.add_candidate_alternative(u"http://x", 8, 1); },
         [](const message& m) { return m.get_count_candidate_alternative(); },
         [](const message& m, std::uint32_t i) { return m.get_size_candidate_alternative(i); },
         [](const message& m, std::uint32_t i, char16_t* b, std::uint32_t n) {
             std::int32_t type = -1;
             return m.get_candidate_alternative(i, b, n, type);
         }},
    };
    return lists;
}

void PrintTo(const candidate_list& list, std::ostream* out) {
    *out << list.name;
}

class CandidateListTest : public ::testing::TestWithParam<candidate_list> {};

TEST_P(CandidateListTest, HoldsAtMostOneHundredEntriesOnItsOwn) {
    const candidate_list& list = GetParam();
    message m;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(list.add(m), 0) << "entry " << i;
    }
    // The 101st add returns 4, and the count stays at 100.
    EXPECT_EQ(list.add(m), 4);
    EXPECT_EQ(list.count(m), 100u);

    // The other lists still take entries.
    for (const candidate_list& other : candidate_lists()) {
        if (std::string(other.name) != list.name) {
            EXPECT_EQ(other.add(m), 0) << other.name;
            EXPECT_EQ(other.count(m), 1u) << other.name;
        }
    }
}

TEST_P(CandidateListTest, IndexAtCountIsRefused) {
    const candidate_list& list = GetParam();
    message m;
    ASSERT_EQ(list.add(m), 0);
    char16_t buffer[64] = {};
    // Index 1, equal to the count, gets NO_SUCH_ENTRY from size and false from read; the largest
    // index is refused the same way.
    EXPECT_NE(list.size(m, 0), NO_SUCH_ENTRY);
    EXPECT_EQ(list.size(m, 1), NO_SUCH_ENTRY);
    EXPECT_FALSE(list.read(m, 1, buffer, 64));
    EXPECT_EQ(list.size(m, NO_SUCH_ENTRY), NO_SUCH_ENTRY);
}

TEST_P(CandidateListTest, FailedAllocationAddsNothing) {
    const candidate_list& list = GetParam();
    message m;
    // Code 1 with nothing appended, so a failed add leaves no slot that counts toward the 100.
    EXPECT_EQ(without_memory([&] { return list.add(m); }), 1);
    EXPECT_EQ(list.count(m), 0u);
    EXPECT_EQ(list.add(m), 0);
}

INSTANTIATE_TEST_SUITE_P(AllLists, CandidateListTest, ::testing::ValuesIn(candidate_lists()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// URLs are never cut: a cut URL would open the wrong page.
TEST(UrlLimitTest, TextUrlAbove512IsRefusedAndKeepsThePreviousUrl) {
    message m;
    const std::u16string previous = u"https://example.org/";
    ASSERT_EQ(m.set_text_url(previous.data(), length_of(previous)), 0);

    // 513 units is one over the limit: refused with 5 instead of cut, and the earlier URL stays.
    const std::u16string too_long = units(513);
    EXPECT_EQ(m.set_text_url(too_long.data(), length_of(too_long)), 5);
    std::u16string url(m.get_size_text_url(), u'\0');
    ASSERT_TRUE(m.get_text_url(url.data(), length_of(url)));
    EXPECT_EQ(url, previous);

    const std::u16string longest = units(512);
    EXPECT_EQ(m.set_text_url(longest.data(), length_of(longest)), 0);
    EXPECT_EQ(m.get_size_text_url(), 512u);
}

TEST(AlternativeTest, TypesAndLimits) {
    struct row {
        std::uint32_t length;
        std::int32_t type;
        std::int32_t code;
        std::uint32_t stored;  // size of the stored entry, or none
    };
    // Type 0 over 512 is cut to 512 and stored; type 1 at 512 is stored whole but refused with 5
    // at 513; types 2 and -1 return 2 and store nothing.
    const row rows[] = {
        {513, 0, 0, 512},          {512, 1, 0, 512},           {513, 1, 5, NO_SUCH_ENTRY},
        {10, 2, 2, NO_SUCH_ENTRY}, {10, -1, 2, NO_SUCH_ENTRY},
    };
    for (const row& r : rows) {
        // Labels any failure with the row's length and type.
        SCOPED_TRACE(::testing::Message() << "length " << r.length << " type " << r.type);
        message m;
        const std::u16string text = units(r.length);
        EXPECT_EQ(m.add_candidate_alternative(text.data(), r.length, r.type), r.code);
        EXPECT_EQ(m.get_size_candidate_alternative(0), r.stored);
        if (r.stored != NO_SUCH_ENTRY) {
            std::u16string buffer(r.stored, u'\0');
            // A sentinel the read must overwrite with the row's type.
            std::int32_t type = -7;
            ASSERT_TRUE(m.get_candidate_alternative(0, buffer.data(), r.stored, type));
            EXPECT_EQ(type, r.type);
            EXPECT_EQ(buffer, text.substr(0, r.stored));
        }
    }
}

TEST(AlternativeTest, DefiniteTextCutNeverSplitsASurrogatePair) {
    message m;
    // 511 letters and then the pair at 511 and 512; a 512-unit cut would split it, so 511 are
    // kept.
    const std::u16string input = units(511) + u"\U0001F600";
    ASSERT_EQ(m.add_candidate_alternative(input.data(), length_of(input), 0), 0);
    std::u16string stored(m.get_size_candidate_alternative(0), u'\0');
    std::int32_t type = -1;
    ASSERT_TRUE(m.get_candidate_alternative(0, stored.data(), length_of(stored), type));
    EXPECT_EQ(stored, units(511));
}

TEST(AlternativeTest, FailedReadLeavesTypeAlone) {
    message m;
    ASSERT_EQ(m.add_candidate_alternative(u"http://x", 8, 1), 0);
    char16_t buffer[8] = {};
    std::int32_t type = -7;
    // Seven units of room for an 8-unit URL: the read fails and type keeps its sentinel.
    EXPECT_FALSE(m.get_candidate_alternative(0, buffer, 7, type));
    EXPECT_EQ(type, -7);
}

TEST(ErrorTest, FlagIsSetEvenWhenTheTextsCannotBeCopied) {
    message m;
    // A fresh message returns 2.
    ASSERT_EQ(m.get_return_type(), 2);
    const std::u16string shown = units(64);
    // Even when the texts cannot be copied and set_error returns 1, the return type still becomes
    // 1; no shown text is stored.
    EXPECT_EQ(without_memory([&] { return m.set_error(shown.data(), 64, shown.data(), 64); }), 1);
    EXPECT_EQ(m.get_return_type(), 1);
    EXPECT_EQ(m.get_size_error_notify_on(), 0u);
}

TEST(ErrorTest, EmptyBufferReadsAnEmptyText) {
    message m;
    // With nothing stored, a null buffer of size zero reads successfully; once "x" is stored it no
    // longer fits.
    EXPECT_TRUE(m.get_error_notify_on(nullptr, 0));
    EXPECT_TRUE(m.get_text(nullptr, 0));
    ASSERT_EQ(m.set_text(u"x", 1), 0);
    EXPECT_FALSE(m.get_text(nullptr, 0));
}

TEST(ReturnTypeTest, WhatCountsAsAnAnswer) {
    struct row {
        const char* what;
        std::function<void(message&)> fill;
        std::int32_t expected;
    };
    // 2 for nothing, 0 for a shown answer (tooltip, text or any candidate), 1 once an error is
    // set; the error wins over earlier answers and stays after later ones. A URL, a URL
    // description or an empty text alone leaves 2.
    const row rows[] = {
        {"nothing", [](message&) {}, 2},
        {"tooltip", [](message& m) { m.set_tooltip(u"tip", 3); }, 0},
        {"text", [](message& m) { m.set_text(u"text", 4); }, 0},
        {"notation", [](message& m) { m.add_candidate_hyoki(u"a", 1); }, 0},
        {"comment", [](message& m) { m.add_candidate_comment(u"a", 1); }, 0},
        {"alternative", [](message& m) { m.add_candidate_alternative(u"a", 1, 0); }, 0},
        {"url", [](message& m) { m.set_text_url(u"http://x", 8); }, 2},
        {"url description", [](message& m) { m.set_text_url_description(u"x", 1); }, 2},
        {"empty text", [](message& m) { m.set_text(u"", 0); }, 2},
        {"error over candidates",
         [](message& m) {
             m.add_candidate_hyoki(u"a", 1);
             m.set_text(u"text", 4);
             m.set_error(u"", 0, u"", 0);
         },
         1},
        {"error stays after later answers",
         [](message& m) {
             m.set_error(u"e", 1, u"e", 1);
             m.set_tooltip(u"tip", 3);
         },
         1},
    };
    for (const row& r : rows) {
        message m;
        r.fill(m);
        EXPECT_EQ(m.get_return_type(), r.expected) << r.what;
    }
}

// Comment conversion into the XHTML fragment the input method shows.
struct comment_case {
    const char* name;
    std::u16string input;
    std::u16string expected;
};

// Opening tag put around a red section; RED_END closes it.
const std::u16string RED = u"<font color=\"#ff0000\">";
const std::u16string RED_END = u"</font>";

const std::vector<comment_case>& comment_cases() {
    // Escaping comes first, so entities are escaped again; a red mark opens a section that ends at
    // the next written break, plain marks are deleted, and a red mark with no later break stays as
    // it was; the last two rows show the 1024-unit cut happening before conversion.
    static const std::vector<comment_case> cases = {
        {"less_than", u"a<b", u"a&lt;b"},
        {"entity_escaped_again", u"&lt;", u"&amp;lt;"},
        {"all_five", u"&<>'\"", u"&amp;&lt;&gt;&apos;&quot;"},
        {"line_feed", u"a\nb", u"a<br />b"},
        {"written_break", u"a\\nb", u"a<br />b"},
        {"blank_before_written_break", u"a \\nb", u"a<br />b"},
        {"only_one_blank_removed", u"a  \\nb", u"a <br />b"},
        {"red_section", u"x\x1b\x05red\\ny", u"x" + RED + u"red" + RED_END + u"<br />y"},
        {"two_red_sections", u"\x1b\x05one\\n\x1b\x05two\\nz",
         RED + u"one" + RED_END + u"<br />" + RED + u"two" + RED_END + u"<br />z"},
        {"red_section_escaped",
         u"\x1b\x05"
         u"a<b\\n",
         RED + u"a&lt;b" + RED_END + u"<br />"},
        {"red_blank_before_break", u"\x1b\x05red \\n", RED + u"red " + RED_END + u"<br />"},
        {"lone_red_mark_kept", u"x\x1b\x05red", u"x\x1b\x05red"},
        {"red_mark_after_last_break_kept",
         u"a\\nb\x1b\x05"
         u"c",
         u"a<br />b\x1b\x05"
         u"c"},
        {"plain_mark_removed",
         u"a\x1b\x04"
         u"b\x1b\x04",
         u"ab"},
        {"zero_ends_comment", std::u16string(u"ab\0<c", 5), u"ab"},
        {"zero_inside_red_section", std::u16string(u"\x1b\x05re\0d\\n", 7), u"\x1b\x05re"},
        {"cut_before_conversion", std::u16string(1023, u'a') + u"<b",
         std::u16string(1023, u'a') + u"&lt;"},
        {"written_break_split_by_cut", std::u16string(1023, u'a') + u"\\n",
         std::u16string(1023, u'a') + u"\\"},
    };
    return cases;
}

void PrintTo(const comment_case& c, std::ostream* out) {
    *out << c.name;
}

class CommentConversionTest : public ::testing::TestWithParam<comment_case> {};

TEST_P(CommentConversionTest, Converts) {
    const comment_case& c = GetParam();
    message m;
    // Stores through add_candidate_comment and reads entry 0 back at its full size.
    ASSERT_EQ(m.add_candidate_comment(c.input.data(), length_of(c.input)), 0);
    std::u16string stored(m.get_size_candidate_comment(0), u'\0');
    ASSERT_TRUE(m.get_candidate_comment(0, stored.data(), length_of(stored)));
    EXPECT_EQ(stored, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, CommentConversionTest, ::testing::ValuesIn(comment_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The conversion as it was first written, step by step over the whole text with the text
// utilities: kept as the reference the one-pass conversion must match unit for unit.
std::u16string reference_conversion(const std::u16string& input) {
    namespace utility = ruvo_plugin::utility;
    // The delimiter and decoration marks come from the library's constants, so the reference stays
    // in step with them.
    const std::u16string delimiter = RUVO_JIKOHO_COMMENT_DELIMITER;
    const std::u16string decoration_a = COMMON_COMMENT_DECORATION_A;
    // Cut to 1024 units first, then ended at the first zero unit; find returns npos when there is
    // none, and min then keeps the full size.
    std::u16string taken = utility::cut_utf16(input, 1024);
    taken.resize(std::min(taken.size(), taken.find(u'\0')));
    // Escaping runs before sections are wrapped, so the red tags added next are not escaped.
    std::u16string comment = utility::convert_xml_entity(taken);
    for (const std::u16string& inner :
         utility::find_sub_string_range_all(comment, decoration_a, delimiter, false)) {
        utility::replace_sub_string(false, comment, decoration_a + inner + delimiter,
                                    RED + inner + RED_END + delimiter);
    }
    // Plain marks are removed before blanks, so a blank they separated from a delimiter is still
    // caught.
    utility::delete_sub_string(true, comment, COMMON_COMMENT_DECORATION_B);
    // One blank before each delimiter is removed: "a  \\nb" keeps one blank before its break.
    utility::replace_sub_string(true, comment, u" " + delimiter, delimiter);
    utility::replace_sub_string(true, comment, delimiter, u"<br />");
    utility::replace_sub_string(true, comment, u"\n", u"<br />");
    return comment;
}

TEST(CommentConversionTest, MatchesTheStepByStepConversionOnRandomComments) {
    // Units that take part in some step, in runs that make sections, marks joined by deletion,
    // blanks before breaks and pairs across the limit likely.
    const std::vector<std::u16string> pieces = {u"\x1b",
                                                u"\x05",
                                                u"\x04",
                                                u"\x1b\x05",
                                                u"\x1b\x04",
                                                u"\\",
                                                u"n",
                                                u"\\n",
                                                u" ",
                                                u" \\n",
                                                u"\n",
                                                u"&",
                                                u"<",
                                                u">",
                                                u"'",
                                                u"\"",
                                                u"&lt;",
                                                u"x",
                                                u"yz",
                                                u"\u3042",
                                                u"\U0001F600",
                                                std::u16string(1, u'\0'),
                                                std::u16string(40, u'a')};
    // A fixed seed, so every run produces the same inputs and a failing round repeats.
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::u16string input;
        // Every tenth round aims at up to 1100 units to reach the cut; the rest stay under 60.
        const std::size_t target = random() % (round % 10 == 0 ? 1100 : 60);
        while (input.size() < target) {
            const std::u16string& piece = pieces[random() % pieces.size()];
            // One piece in fifty is replaced by a zero unit.
            input += (random() % 50 == 0) ? std::u16string(1, u'\0') : piece;
            if (random() % 3 == 0) {
                // A third of the steps strips every zero unit so far, so many inputs reach the
                // later conversion steps instead of ending early.
                input.erase(std::remove(input.begin(), input.end(), u'\0'), input.end());
            }
        }
        message m;
        ASSERT_EQ(m.add_candidate_comment(input.data(), length_of(input)), 0);
        std::u16string stored(m.get_size_candidate_comment(0), u'\0');
        ASSERT_TRUE(m.get_candidate_comment(0, stored.data(), length_of(stored)));
        // Compared unit for unit; the round number locates a failure under the fixed seed.
        ASSERT_EQ(stored, reference_conversion(input)) << "round " << round;
    }
}

TEST(CommentConversionTest, StoredCommentMayOutgrowTheInputLimit) {
    const std::u16string input(1024, u'<');
    message m;
    ASSERT_EQ(m.add_candidate_comment(input.data(), 1024), 0);
    // 1024 '<' become 1024 "&lt;" of four units each, 4096 units stored without a second cut.
    EXPECT_EQ(m.get_size_candidate_comment(0), 1024u * 4);
}

TEST(DowncastTest, HostFindsTheConcreteClassThroughTheBase) {
    // The host holds the message through abstract_ruvo_plugin_message; dynamic_cast recovers the
    // concrete type, which requires the base to be polymorphic.
    std::unique_ptr<abstract_ruvo_plugin_message> base = std::make_unique<message>();
    EXPECT_NE(dynamic_cast<message*>(base.get()), nullptr);
}

}  // namespace
