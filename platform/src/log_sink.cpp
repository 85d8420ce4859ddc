// The log writer's text-file sink, a module of its own so that Boost.Log is loaded only by
// processes that write a line (the log writer loads it on first use).

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "ruvo/platform/abandonable_worker.hpp"

namespace {

constexpr const char* kCallIdAttribute = "RuvoLogCallId";

const boost::log::formatter& line_formatter() {
    static const boost::log::formatter formatter =
        boost::log::parse_formatter("[%TimeStamp%]: %Message%");
    return formatter;
}

// Appends one record to `file` through a sink that lives only for this call, so the file is
// opened and closed for every line.
// False when the file cannot be opened, with errno in open_error.
bool write_record(const char* file, const std::string& message, int& open_error) {
    namespace logging = boost::log;
    namespace sinks = boost::log::sinks;
    using sink_type = sinks::synchronous_sink<sinks::text_ostream_backend>;

    errno = 0;
    auto stream =
        boost::make_shared<std::ofstream>(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!stream->is_open()) {
        open_error = errno;
        return false;
    }

    // The logging core is shared by the whole process, and another copy of this writer (with
    // its own critical section) may be emitting at the same moment. Each call's sink accepts
    // only the record carrying this call's id; the address of a local is unique among the
    // calls alive at once.
    const char call_marker = 0;
    const auto call_id = reinterpret_cast<std::uintptr_t>(&call_marker);

    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(stream);
    backend->auto_flush(true);
    auto sink = boost::make_shared<sink_type>(backend);
    sink->set_formatter(line_formatter());
    sink->set_filter(logging::expressions::attr<std::uintptr_t>(kCallIdAttribute) == call_id);

    const boost::shared_ptr<logging::core> core = logging::core::get();
    core->add_sink(sink);
    // Runs on every way out, so a failed emission neither leaves the sink behind nor the file
    // open.
    struct sink_remover {
        const boost::shared_ptr<logging::core>& core;
        const boost::shared_ptr<sink_type>& sink;
        const boost::shared_ptr<std::ofstream>& stream;
        ~sink_remover() {
            core->remove_sink(sink);
            sink->locked_backend()->remove_stream(stream);
            stream->close();
        }
    } remover{core, sink, stream};

    logging::sources::severity_logger<logging::trivial::severity_level> logger;
    logger.add_attribute("TimeStamp", logging::attributes::local_clock());
    logger.add_attribute(kCallIdAttribute, logging::attributes::constant<std::uintptr_t>(call_id));
    BOOST_LOG_SEV(logger, logging::trivial::debug) << message;
    return true;
}

}  // namespace

// Appends one record "[time stamp]: message" to `file`. 0 when written; 1 when the file cannot
// be opened (error holds the errno value as text); 2 when the logging library failed (error
// holds its message).
extern "C" __attribute__((visibility("default"))) int ruvo_log_sink_write(const char* file,
                                                                          const char* message,
                                                                          char* error,
                                                                          std::size_t error_size) {
    return ruvo_plugin::catch_all_but_cancellation(
        [&]() -> int {
            try {
                int open_error = 0;
                if (!write_record(file, message, open_error)) {
                    std::snprintf(error, error_size, "%d", open_error);
                    return 1;
                }
                return 0;
            } catch (const std::exception& e) {
                std::snprintf(error, error_size, "%s", e.what());
                return 2;
            }
        },
        [&]() -> int {
            std::snprintf(error, error_size, "unknown failure");
            return 2;
        });
}
