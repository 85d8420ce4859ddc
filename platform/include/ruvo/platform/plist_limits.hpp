#pragma once
// Bounds checked on a property list's bytes before libplist sees them.
//
// libplist recurses once per nesting level (a deeply nested file overflows the stack) and
// copies a binary list's shared references into a tree (a small file whose arrays refer twice
// to the next object expands to billions of nodes). Files outside these bounds read as damaged.

#include <cstddef>
#include <mutex>
#include <string_view>

namespace ruvo_plugin::plist_limits {

struct limits {
    // Containers inside containers, the top-level one counting as 1. In XML the root element
    // <plist> and the elements of plain values do not count.
    std::size_t max_depth = 260;
    // Values in the tree libplist would build, shared references counted every time.
    std::size_t max_nodes = 1000000;
};

// True when the bytes, read as the format libplist would read them (binary when they begin
// with "bplist00", XML otherwise), stay within the limits. A binary list whose structure is
// broken (offsets or references out of range, a reference cycle) is refused as well, and so is
// a string holding U+0000 in either format (libplist 2.2 aborts on one). XML that is not well
// formed is otherwise left for the parser to refuse.
bool within_limits(std::string_view bytes, const limits& bounds = {});

// libplist makes no documented promise about thread safety: every use of it, from parsing to
// freeing the tree, holds this lock.
[[nodiscard]] std::unique_lock<std::mutex> lock_library();

}  // namespace ruvo_plugin::plist_limits
