// Filling a processing message as a busy plug-in does, and reading it back as the host does.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ruvo/plugin_message/run_processing.hpp"

namespace {

// 1024 code units of comment with red sections, written breaks (one after a blank), line
// feeds and characters that need escaping.
std::u16string make_comment() {
    // In the source, `\\n` is a backslash followed by an n (two code units), while `\n` is a real
    // line feed, so the comment holds both kinds of break.
    const std::u16string piece =
        u"\x1b\x05Red heading\\nPlain text with <markup> & \"quotes\" \\nNext line\nMore ";
    std::u16string comment;
    while (comment.size() < 1024) {
        comment += piece;
    }
    // The last repetition is cut, possibly in the middle of a piece, so that the comment is
    // exactly 1024 code units.
    comment.resize(1024);
    return comment;
}

void BM_FillAndReadProcessingMessage(benchmark::State& state) {
    const std::u16string comment = make_comment();
    const std::u16string notation = u"候補の表記";
    const std::u16string alternative = u"https://www.example.org/entry";
    // The buffer is larger than the longest field read back (the 1024-unit comment), so every read
    // fits.
    std::vector<char16_t> buffer(8192);

    for (auto _ : state) {
        // A fresh message is made in each iteration, so each read-back sees exactly 100 entries
        // per kind instead of a growing list.
        ruvo_plugin_message_run_processing message;
        for (int i = 0; i < 100; ++i) {
            message.add_candidate_hyoki(notation.data(),
                                        static_cast<std::uint32_t>(notation.size()));
            message.add_candidate_comment(comment.data(),
                                          static_cast<std::uint32_t>(comment.size()));
            message.add_candidate_alternative(alternative.data(),
                                              static_cast<std::uint32_t>(alternative.size()), 1);
        }

        std::uint64_t units = 0;
        // Each field is read with the size reported for it. Per candidate that is 5 + 1024 + 29 =
        // 1058 units, or 105800 per iteration before the return type is added.
        for (std::uint32_t i = 0; i < message.get_count_candidate_hyoki(); ++i) {
            const std::uint32_t size = message.get_size_candidate_hyoki(i);
            message.get_candidate_hyoki(i, buffer.data(), size);
            units += size;
        }
        for (std::uint32_t i = 0; i < message.get_count_candidate_comment(); ++i) {
            const std::uint32_t size = message.get_size_candidate_comment(i);
            message.get_candidate_comment(i, buffer.data(), size);
            units += size;
        }
        for (std::uint32_t i = 0; i < message.get_count_candidate_alternative(); ++i) {
            const std::uint32_t size = message.get_size_candidate_alternative(i);
            std::int32_t type = 0;
            message.get_candidate_alternative(i, buffer.data(), size, type);
            units += size;
        }
        units += static_cast<std::uint64_t>(message.get_return_type());
        // Using the sum and clobbering memory keeps the reads from being optimized away.
        benchmark::DoNotOptimize(units);
        benchmark::ClobberMemory();
    }
    // Items are candidates, so the reported rate is per candidate rather than per message.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FillAndReadProcessingMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
