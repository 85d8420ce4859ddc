/*
 * Reads script candidates. parse() lists every item element below the root and keeps those with
 * type="script_candidate". For each one it builds a candidate_data from the first element of each
 * field name within that item, each text cut to its own limit, and read_alternative fills the
 * alternative pair by type. Records are held in document order, and get_candidate_data_array()
 * returns a copy of them.
 */
#include "ruvo/xml_access/script_load.hpp"

#include <utility>

#include "reader_guard.hpp"
#include "ruvo/xml_access/xml_access_utility.hpp"
#include "value_rules.hpp"

namespace xml_access_library {

namespace {

constexpr std::size_t TITLE_LIMIT = 100;
constexpr std::size_t COMMENT_LIMIT = 10240;
constexpr std::size_t ALTERNATIVE_LIMIT = 512;
constexpr std::size_t ALTERNATIVE_ALIAS_LIMIT = 100;
constexpr std::size_t INFO_LIMIT = 64;

// Fills alternative and alternative_type from the entry's first alternative element.
void read_alternative(const xml_access_utility& xml, const xml_access_utility::xml_element& entry,
                      script_load::candidate_data& record) {
    // Only the first alternative element within the entry is read. Without one, both alternative
    // fields stay empty.
    const auto element = xml.get_node_by_tag_name(entry, u"alternative");
    if (!element) {
        return;
    }
    const std::u16string type = xml.get_node_attribute_text(*element, u"type");
    // For these two types the element's text is kept along with the type. For the two function
    // types below only the type is kept, and any other type leaves both fields empty.
    if (type == RUVO_PLUGIN_ALTERNATIVE_TYPE_DEFINITE_STRING ||
        type == RUVO_PLUGIN_ALTERNATIVE_TYPE_URL_JUMP_STRING) {
        record.alternative = xml.get_node_text(*element);
        detail::cut_to_limit(record.alternative, ALTERNATIVE_LIMIT);
        record.alternative_type = type;
    } else if (type == RUVO_PLUGIN_ALTERNATIVE_TYPE_RESEARCH_FUNCTION ||
               type == RUVO_PLUGIN_ALTERNATIVE_TYPE_CALLBACK_ONLY_FUNCTION) {
        record.alternative_type = type;
    }
}

}  // namespace

struct script_load::impl {
    explicit impl(std::string document) : xml(std::move(document)) {}
    xml_access_utility xml;
    std::vector<candidate_data> records;
};

script_load::script_load(std::string document)
    : impl_(std::make_unique<impl>(std::move(document))) {}

script_load::~script_load() = default;

bool script_load::parse() {
    // A held record means a parse already ran, so the call is refused. A parse that found no
    // candidates can be repeated.
    if (!impl_->records.empty()) {
        return false;
    }
    return detail::run_parse([this] {
        xml_access_utility& xml = impl_->xml;
        const auto root = xml.get_root_node();
        const auto entries = xml.get_node_list_by_name_tag(*root, u"item");
        const std::uint32_t count = xml.get_node_list_length(*entries);
        for (std::uint32_t i = 0; i < count; ++i) {
            // An entry is kept while 100 or fewer are held, so 101 make it in. Entries past
            // that would be read only to be dropped.
            if (impl_->records.size() >= MAX_CANDIDATES) {
                break;
            }
            const auto entry = xml.get_node_by_node_list(*entries, i);
            // Items with another type or no type are skipped and are not counted against
            // MAX_CANDIDATES.
            if (!xml.check_node_attribute(*entry, u"type", u"script_candidate")) {
                continue;
            }
            candidate_data record;
            record.title = detail::text_value(xml, *entry, u"title", TITLE_LIMIT);
            record.comment = detail::text_value(xml, *entry, u"comment", COMMENT_LIMIT);
            read_alternative(xml, *entry, record);
            record.alternative_alias =
                detail::text_value(xml, *entry, u"alternative_alias", ALTERNATIVE_ALIAS_LIMIT);
            record.info = detail::text_value(xml, *entry, u"info", INFO_LIMIT);
            // Records are pushed one at a time. A throw from a later entry makes parse return
            // false but leaves the earlier records held, and those then refuse any further parse.
            impl_->records.push_back(std::move(record));
        }
        return true;
    });
}

std::vector<script_load::candidate_data> script_load::get_candidate_data_array() const {
    return impl_->records;
}

}  // namespace xml_access_library
