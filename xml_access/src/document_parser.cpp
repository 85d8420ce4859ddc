#include "document_parser.hpp"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "ruvo/platform/utf8.hpp"
#include "start_tag_scan.hpp"

namespace xml_access_library::detail {
namespace {

constexpr char FAILED_SETUP[] = "xml_access_utility::get_root_node() : failed 1";
constexpr char FAILED_PARSE[] = "xml_access_utility::get_root_node() : failed 2";

// Elements nested deeper than this make the document not well formed: libxml2's own depth
// limit, which it drops together with its limit on the size of a single node.
constexpr int MAX_ELEMENT_DEPTH = 256;

// Character references longer than this (leading zeros) are kept as plain text.
constexpr std::ptrdiff_t MAX_CHARACTER_REFERENCE = 64;

struct predefined_entity {
    const char* name;
    const xmlChar* content;  // libxml2's own static text, passed by pointer to characters()
};

const std::array<predefined_entity, 5>& predefined_entities() {
    static const std::array<predefined_entity, 5> table = [] {
        std::array<predefined_entity, 5> t{{{"lt", nullptr},
                                            {"gt", nullptr},
                                            {"amp", nullptr},
                                            {"quot", nullptr},
                                            {"apos", nullptr}}};
        for (auto& entry : t) {
            entry.content =
                xmlGetPredefinedEntity(reinterpret_cast<const xmlChar*>(entry.name))->content;
        }
        return t;
    }();
    return table;
}

void initialise_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        predefined_entities();
    });
}

// A stand-in for every general entity the document names. It has empty replacement text, so
// libxml2 neither expands nor loads anything and records a reference node; the text walk then
// writes the reference back as "&name;".
struct placeholder_deleter {
    void operator()(xmlEntity* entity) const {
        if (entity->children != nullptr) {
            xmlFreeNodeList(entity->children);
        }
        xmlFree(const_cast<xmlChar*>(entity->name));
        xmlFree(entity->content);
        xmlFree(entity->orig);
        xmlFree(const_cast<xmlChar*>(entity->URI));
        xmlFree(const_cast<xmlChar*>(entity->ExternalID));
        xmlFree(const_cast<xmlChar*>(entity->SystemID));
        xmlFree(entity);
    }
};
using placeholder_ptr = std::unique_ptr<xmlEntity, placeholder_deleter>;

struct parse_state {
    std::unordered_map<std::string, placeholder_ptr> placeholders;
    startElementNsSAX2Func start_element = nullptr;                 // libxml2's own
    endElementNsSAX2Func end_element = nullptr;                     // libxml2's own
    referenceSAXFunc reference = nullptr;                           // libxml2's own
    cdataBlockSAXFunc cdata_block = nullptr;                        // libxml2's own
    commentSAXFunc comment = nullptr;                               // libxml2's own
    processingInstructionSAXFunc processing_instruction = nullptr;  // libxml2's own
    // Blank text held back until what follows it shows whether it is layout (see
    // parse_document); has_blank tells an empty text apart from none.
    std::string blank;
    bool has_blank = false;
    bool too_deep = false;
};

xmlEntity* make_placeholder(const xmlChar* name) {
    auto* entity = static_cast<xmlEntity*>(xmlMalloc(sizeof(xmlEntity)));
    if (entity == nullptr) {
        return nullptr;
    }
    std::memset(entity, 0, sizeof(xmlEntity));
    entity->type = XML_ENTITY_DECL;
    entity->etype = XML_INTERNAL_GENERAL_ENTITY;
    entity->name = xmlStrdup(name);
    entity->content = xmlStrdup(reinterpret_cast<const xmlChar*>(""));
    if (entity->name == nullptr || entity->content == nullptr) {
        placeholder_deleter()(entity);
        return nullptr;
    }
    return entity;
}

xmlEntityPtr on_get_entity(void* context, const xmlChar* name) noexcept {
    if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) {
        return predefined;
    }
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* state = static_cast<parse_state*>(parser->_private);
    try {
        std::string key(reinterpret_cast<const char*>(name));
        auto found = state->placeholders.find(key);
        if (found != state->placeholders.end()) {
            return found->second.get();
        }
        placeholder_ptr entity(make_placeholder(name));
        if (!entity) {
            return nullptr;
        }
        xmlEntity* result = entity.get();
        state->placeholders.emplace(std::move(key), std::move(entity));
        return result;
    } catch (...) {
        return nullptr;  // reads as an undeclared entity: the document is refused
    }
}

xmlParserInputPtr on_resolve_entity(void*, const xmlChar*, const xmlChar*) noexcept {
    return nullptr;
}

void on_external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {}

void on_error(void*, xmlErrorPtr) noexcept {}

void on_generic_error(void*, const char*, ...) noexcept {}

// libxml2 hands the characters of a character reference to the characters callback as if they
// were text. Such a call comes right after the reference was read, from a buffer outside the
// input, so the input just before the cursor reads "&#...;" and decodes to exactly these
// characters. Plain text never does: it holds no '&', and what precedes it ends a construct.
// Writes the reference's name ("#65", "#x41") into name and returns true when it is one.
bool character_reference_name(const xmlParserCtxt* parser, const xmlChar* characters, int length,
                              std::string& name) {
    const xmlParserInput* input = parser->input;
    if (input == nullptr || input->cur == nullptr || input->base == nullptr || length > 4) {
        return false;
    }
    if (characters >= input->base && characters < input->end) {
        return false;  // text passed straight from the input
    }
    const xmlChar* end = input->cur;  // just past ';'
    if (end - input->base < 4 || end[-1] != ';') {
        return false;
    }
    const xmlChar* start = end - 1;
    const xmlChar* limit =
        (end - input->base > MAX_CHARACTER_REFERENCE) ? end - MAX_CHARACTER_REFERENCE : input->base;
    while (start > limit && start[-1] != '&') {
        --start;
    }
    if (start == limit || start[-1] != '&' || *start != '#') {
        return false;
    }
    const std::string_view reference(reinterpret_cast<const char*>(start),
                                     static_cast<std::size_t>(end - 1 - start));
    const auto character = ruvo_plugin::utf8::parse_character_reference(reference);
    if (!character) {
        return false;
    }
    char encoded[4];
    const std::size_t encoded_length = ruvo_plugin::utf8::encode(*character, encoded);
    if (length < 0 || encoded_length != static_cast<std::size_t>(length) ||
        std::memcmp(encoded, characters, encoded_length) != 0) {
        return false;
    }
    name.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - 1 - start));
    return true;
}

bool blank_text(const xmlChar* characters, int length) {
    for (int i = 0; i < length; ++i) {
        const xmlChar c = characters[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

// Adds the blank text held back, if any, to the current element: something other than an
// element or the end tag follows it.
void add_held_blank(xmlParserCtxtPtr parser, parse_state& state) {
    if (state.has_blank) {
        state.has_blank = false;
        xmlSAX2Characters(parser, reinterpret_cast<const xmlChar*>(state.blank.data()),
                          static_cast<int>(state.blank.size()));
        state.blank.clear();
    }
}

// Forgets the blank text held back: an element or the end tag follows it, so it is layout.
void drop_held_blank(parse_state& state) {
    state.has_blank = false;
    state.blank.clear();
}

// Text that is no reference. Blank text that would start the element's content or follow an
// element is held back; any other text joins it.
void add_text(xmlParserCtxtPtr parser, parse_state& state, const xmlChar* characters,
              int length) noexcept {
    const xmlNode* const element = parser->node;
    const bool may_be_layout =
        state.has_blank || (element != nullptr && element->type == XML_ELEMENT_NODE &&
                            (element->last == nullptr || element->last->type == XML_ELEMENT_NODE));
    if (may_be_layout && length >= 0 && blank_text(characters, length)) {
        try {
            state.blank.append(reinterpret_cast<const char*>(characters),
                               static_cast<std::size_t>(length));
            state.has_blank = true;
            return;
        } catch (const std::exception&) {
            // No memory to hold it back: the text goes into the tree at once.
        }
    }
    add_held_blank(parser, state);
    xmlSAX2Characters(parser, characters, length);
}

void add_reference(xmlParserCtxtPtr parser, parse_state& state, const xmlChar* name) {
    add_held_blank(parser, state);
    xmlSAX2Reference(parser, name);
}

// Keeps predefined-entity and character references as reference nodes instead of merging them
// into the surrounding text, so that white space between references forms its own text node.
void on_characters(void* context, const xmlChar* characters, int length) noexcept {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& state = *static_cast<parse_state*>(parser->_private);
    // Most text comes straight from the input and is no reference: pass it on at once.
    const xmlParserInput* input = parser->input;
    if (input != nullptr && input->base != nullptr && characters >= input->base &&
        characters < input->end) {
        add_text(parser, state, characters, length);
        return;
    }
    for (const auto& entity : predefined_entities()) {
        if (characters == entity.content) {
            add_reference(parser, state, reinterpret_cast<const xmlChar*>(entity.name));
            return;
        }
    }
    try {
        std::string name;
        if (character_reference_name(parser, characters, length, name)) {
            add_reference(parser, state, reinterpret_cast<const xmlChar*>(name.c_str()));
            return;
        }
    } catch (...) {
        // Out of memory for a few bytes: keep the characters as text.
    }
    add_text(parser, state, characters, length);
}

void on_reference(void* context, const xmlChar* name) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& state = *static_cast<parse_state*>(parser->_private);
    add_held_blank(parser, state);
    state.reference(context, name);
}

void on_cdata_block(void* context, const xmlChar* value, int length) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& state = *static_cast<parse_state*>(parser->_private);
    add_held_blank(parser, state);
    state.cdata_block(context, value, length);
}

void on_comment(void* context, const xmlChar* value) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& state = *static_cast<parse_state*>(parser->_private);
    add_held_blank(parser, state);
    state.comment(context, value);
}

void on_processing_instruction(void* context, const xmlChar* target, const xmlChar* data) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto& state = *static_cast<parse_state*>(parser->_private);
    add_held_blank(parser, state);
    state.processing_instruction(context, target, data);
}

void on_start_element(void* context, const xmlChar* local_name, const xmlChar* prefix,
                      const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                      int attribute_count, int defaulted_count, const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* state = static_cast<parse_state*>(parser->_private);
    if (parser->nameNr > MAX_ELEMENT_DEPTH) {
        state->too_deep = true;
        xmlStopParser(parser);
        return;
    }
    drop_held_blank(*state);
    state->start_element(context, local_name, prefix, uri, namespace_count, namespaces,
                         attribute_count, defaulted_count, attributes);
}

void on_end_element(void* context, const xmlChar* local_name, const xmlChar* prefix,
                    const xmlChar* uri) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* state = static_cast<parse_state*>(parser->_private);
    drop_held_blank(*state);
    state->end_element(context, local_name, prefix, uri);
}

struct parser_deleter {
    void operator()(xmlParserCtxt* parser) const {
        if (parser->myDoc != nullptr) {
            xmlFreeDoc(parser->myDoc);
            parser->myDoc = nullptr;
        }
        xmlFreeParserCtxt(parser);
    }
};

// libxml2 reports encoding and I/O trouble through the thread's generic error handler, which
// prints to standard error by default. Silence it for the parse and put it back afterwards.
class quiet_generic_errors {
public:
    quiet_generic_errors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, on_generic_error);
    }
    ~quiet_generic_errors() { xmlSetGenericErrorFunc(context_, handler_); }
    quiet_generic_errors(const quiet_generic_errors&) = delete;
    quiet_generic_errors& operator=(const quiet_generic_errors&) = delete;

private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

}  // namespace

document_ptr parse_document(std::string_view bytes) {
    initialise_library();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error(FAILED_SETUP);
    }
    if (bytes.empty()) {
        throw std::runtime_error(FAILED_PARSE);  // no root element
    }
    if (!start_tags_within_attribute_limit(bytes, MAX_ATTRIBUTES_PER_START_TAG)) {
        throw std::runtime_error(FAILED_PARSE);
    }
    quiet_generic_errors quiet;
    std::unique_ptr<xmlParserCtxt, parser_deleter> parser(
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!parser || parser->sax == nullptr) {
        throw std::runtime_error(FAILED_SETUP);
    }
    // Whitespace-only text is judged by the text walk, and left out here only where the walk
    // would skip it in any case (on_characters): libxml2's own blank removal is a heuristic
    // that keeps some of it.
    // A single comment, CDATA section or text may be as large as the document (huge nodes); the
    // depth limit that goes with that option is kept by on_start_element.
    // Texts of fewer than 16 bytes are stored inside their node (compact): the short values and
    // blanks that make up most of a document cost one allocation less to build and to free, and
    // read the same through node->content.
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                        XML_PARSE_HUGE | XML_PARSE_COMPACT);
    parse_state state;
    parser->_private = &state;
    xmlSAXHandler* sax = parser->sax;
    sax->getEntity = on_get_entity;
    sax->resolveEntity = on_resolve_entity;
    sax->externalSubset = on_external_subset;
    state.start_element = sax->startElementNs;
    state.end_element = sax->endElementNs;
    state.reference = sax->reference;
    state.cdata_block = sax->cdataBlock;
    state.comment = sax->comment;
    state.processing_instruction = sax->processingInstruction;
    if (state.start_element == nullptr || state.end_element == nullptr ||
        state.reference == nullptr || state.cdata_block == nullptr || state.comment == nullptr ||
        state.processing_instruction == nullptr) {
        throw std::runtime_error(FAILED_SETUP);
    }
    sax->startElementNs = on_start_element;
    sax->endElementNs = on_end_element;
    sax->reference = on_reference;
    sax->cdataBlock = on_cdata_block;
    sax->comment = on_comment;
    sax->processingInstruction = on_processing_instruction;
    sax->characters = on_characters;
    sax->ignorableWhitespace = on_characters;
    sax->serror = on_error;
    sax->error = nullptr;
    sax->warning = nullptr;

    const int result = xmlParseDocument(parser.get());
    if (result != 0 || !parser->wellFormed || state.too_deep || parser->myDoc == nullptr ||
        parser->errNo == XML_ERR_NO_MEMORY) {
        throw std::runtime_error(FAILED_PARSE);
    }
    document_ptr document(parser->myDoc);
    parser->myDoc = nullptr;
    return document;
}

}  // namespace xml_access_library::detail
