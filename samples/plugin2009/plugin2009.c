/* A plug-in of the 2009 interface, written in C against ruvo/plugin_message/plugin2009.h alone.
 *
 * For a reading it offers the reading in katakana and in hiragana, and a web search for it;
 * it tells how long the reading is as its text answer. When the user chooses one of its
 * candidates, the host reports the choice through the callback, and the plug-in offers that
 * candidate first the next time the same text is converted. */

#include <ruvo/plugin_message/plugin2009.h>

#include <string.h>
#include <uchar.h>

/* Each text16 holds at most this many UTF-16 units, and text_set and text_append_ascii both stop
   there; readings, compositions and choices are first cut to 200 units by their callers, so a
   stored one always fits, while a built URL can reach the cap. */
#define TEXT_CAPACITY 600
#define MEMORY_SIZE 16

typedef struct text16 {
    ruvo_plugin_char16 units[TEXT_CAPACITY];
    uint32_t length;
} text16;

/* The last choices, by the text they were made for; the oldest gives way. Calls come from one
 * host thread at a time, so no lock is needed. */
typedef struct choice {
    text16 composition;
    text16 chosen;
} choice;

static choice memory[MEMORY_SIZE];
static unsigned memory_used;
static unsigned memory_next;

static const char16_t NAME[] = u"Sample kana converter (2009 interface)";
static const char16_t SHORT_NAME[] = u"かなカナ";
static const char16_t DESCRIPTION[] =
    u"Offers the reading in katakana and hiragana and a web search, and remembers your choice.";
static const char16_t COPYRIGHT[] = u"Public domain sample";
static const char16_t KATAKANA_COMMENT[] = u"カタカナ";
static const char16_t HIRAGANA_COMMENT[] = u"ひらがな";
static const char16_t REMEMBERED_COMMENT[] = u"前回選んだ候補";
static const char16_t SEARCH_TITLE[] = u"ウェブで検索";
static const char SEARCH_URL[] = "https://www.example.org/search?q=";

/* Counts the units of a char16_t array without its terminator, for example 4 for a three-letter
   text plus terminator; it only works on true arrays, not on pointers. */
#define LENGTH_OF(literal) ((uint32_t)(sizeof(literal) / sizeof((literal)[0]) - 1))

/* Copies at most capacity units, adds no terminator, and returns the number copied, so a short
   buffer gets a cut name rather than an error. */
static int copy_out(const char16_t* text, uint32_t length, ruvo_plugin_char16* buffer,
                    uint32_t capacity) {
    uint32_t count = length < capacity ? length : capacity;
    memcpy(buffer, text, count * sizeof(ruvo_plugin_char16));
    return (int)count;
}

/* An over-long input is cut to TEXT_CAPACITY units instead of being refused. */
static void text_set(text16* text, const ruvo_plugin_char16* units, uint32_t length) {
    if (length > TEXT_CAPACITY) {
        length = TEXT_CAPACITY;
    }
    memcpy(text->units, units, length * sizeof(ruvo_plugin_char16));
    text->length = length;
}

static void text_append_ascii(text16* text, const char* ascii) {
    /* Widens each ASCII byte to one UTF-16 unit and silently drops whatever no longer fits. */
    for (; *ascii != '\0' && text->length < TEXT_CAPACITY; ++ascii) {
        text->units[text->length++] = (ruvo_plugin_char16)(unsigned char)*ascii;
    }
}

static int text_equal(const text16* a, const ruvo_plugin_char16* units, uint32_t length) {
    /* Lengths are compared first, so memcmp never reads past either text; two empty texts are
       equal. */
    return a->length == length && memcmp(a->units, units, length * sizeof(ruvo_plugin_char16)) == 0;
}

/* Hiragana U+3041 to U+3096 sit 0x60 below their katakana. */
static void to_katakana(text16* text) {
    for (uint32_t i = 0; i < text->length; ++i) {
        if (text->units[i] >= 0x3041 && text->units[i] <= 0x3096) {
            text->units[i] = (ruvo_plugin_char16)(text->units[i] + 0x60);
        }
    }
}

static void to_hiragana(text16* text) {
    for (uint32_t i = 0; i < text->length; ++i) {
        /* The mirror of to_katakana: katakana U+30A1 to U+30F6 move 0x60 down, and everything else
           stays. */
        if (text->units[i] >= 0x30A1 && text->units[i] <= 0x30F6) {
            text->units[i] = (ruvo_plugin_char16)(text->units[i] - 0x60);
        }
    }
}

/* Appends the UTF-8 form of the text, percent-encoded for a URL query. A lone surrogate
 * becomes U+FFFD. */
static void append_url_encoded(text16* url, const ruvo_plugin_char16* units, uint32_t length) {
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t code = units[i];
        /* A high surrogate followed by a low one is joined into one code point, and the low unit
           is skipped by the extra ++i. */
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            /* For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        unsigned char bytes[4];
        int count;
        /* Standard UTF-8 lengths: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4;
           あ (U+3042) becomes E3 81 82. */
        if (code < 0x80) {
            bytes[0] = (unsigned char)code;
            count = 1;
        } else if (code < 0x800) {
            bytes[0] = (unsigned char)(0xC0 | (code >> 6));
            bytes[1] = (unsigned char)(0x80 | (code & 0x3F));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = (unsigned char)(0xE0 | (code >> 12));
            bytes[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | (code & 0x3F));
            count = 3;
        } else {
            bytes[0] = (unsigned char)(0xF0 | (code >> 18));
            bytes[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = (unsigned char)(0x80 | (code & 0x3F));
            count = 4;
        }
        for (int b = 0; b < count; ++b) {
            const unsigned char byte = bytes[b];
            /* Only the unreserved URL characters pass through as they are; every other byte
               becomes %XX, so あ is appended as %E3%81%82. */
            const int plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                              byte == '.' || byte == '~';
            char piece[4] = {(char)byte, '\0', '\0', '\0'};
            if (!plain) {
                piece[0] = '%';
                piece[1] = hex[byte >> 4];
                piece[2] = hex[byte & 0x0F];
            }
            text_append_ascii(url, piece);
        }
    }
}

/* The same text16 can serve as both title and target, which is how the kana candidates insert
   exactly what they show. */
static void add_candidate(const ruvo_plugin_message_functions2* functions, void* context,
                          const text16* title, const ruvo_plugin_char16* comment,
                          uint32_t comment_length, const text16* target, int type) {
    functions->add_candidate(context, title->units, title->length, comment, comment_length,
                             target->units, target->length, NULL, 0, type, NULL, 0);
}

bool ruvo_plugin_initialize2(const ruvo_plugin_char16* folder, uint32_t folder_length,
                             const ruvo_plugin_char16* file_name, uint32_t file_name_length) {
    (void)folder;
    (void)folder_length;
    (void)file_name;
    (void)file_name_length;
    return true;
}

void ruvo_plugin_destroy2(void) {
    /* Resetting the counters forgets every remembered choice; the old slots are never read again
       because lookups stop at memory_used, and new choices start again at slot 0. */
    memory_used = 0;
    memory_next = 0;
}

int ruvo_plugin_get_name2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(NAME, LENGTH_OF(NAME), buffer, capacity);
}

int ruvo_plugin_get_short_name2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(SHORT_NAME, LENGTH_OF(SHORT_NAME), buffer, capacity);
}

int ruvo_plugin_get_description2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(DESCRIPTION, LENGTH_OF(DESCRIPTION), buffer, capacity);
}

int ruvo_plugin_get_copyright2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(COPYRIGHT, LENGTH_OF(COPYRIGHT), buffer, capacity);
}

uint32_t ruvo_plugin_get_major_version2(void) {
    return 1;
}

uint32_t ruvo_plugin_get_minor_version2(void) {
    return 0;
}

bool ruvo_plugin_is_corresponding_auto_search2(void) {
    return true;
}

bool ruvo_plugin_is_enable_candidate2(void) {
    return true;
}

bool ruvo_plugin_is_enable_text2(void) {
    return true;
}

void ruvo_plugin_run_process2(void* context, const ruvo_plugin_message_functions2* functions,
                              const ruvo_plugin_request_data2* request, const void* quit_context) {
    /* Reading and composition are cut to 200 units independently, and the same cap is used when
       choices are stored, so the remembered compositions compare at the same length. */
    uint32_t reading_length = request->reading_string_count;
    if (reading_length > 200) {
        reading_length = 200;
    }
    uint32_t composition_length = request->composition_string_count;
    if (composition_length > 200) {
        composition_length = 200;
    }
    /* With no reading there is nothing to offer, so the host is told through set_through to show
       nothing instead of adding any candidate. */
    if (reading_length == 0) {
        functions->set_through(context, RUVO_PLUGIN2_THROUGH_NOTHING);
        return;
    }

    /* The choice remembered for this text comes first. */
    for (unsigned i = 0; i < memory_used; ++i) {
        if (text_equal(&memory[i].composition, request->composition_string, composition_length)) {
            add_candidate(functions, context, &memory[i].chosen, REMEMBERED_COMMENT,
                          LENGTH_OF(REMEMBERED_COMMENT), &memory[i].chosen,
                          RUVO_PLUGIN2_ALTERNATIVE_DEFINITE_STRING);
            break;
        }
    }

    text16 katakana;
    text_set(&katakana, request->reading_string, reading_length);
    to_katakana(&katakana);
    add_candidate(functions, context, &katakana, KATAKANA_COMMENT, LENGTH_OF(KATAKANA_COMMENT),
                  &katakana, RUVO_PLUGIN2_ALTERNATIVE_DEFINITE_STRING);

    /* The quit flag is checked between candidates; on a stop the candidates already added stay,
       and no text answer is set. */
    if (functions->get_quit_flag(quit_context) == RUVO_PLUGIN2_STOP) {
        return;
    }
    text16 hiragana;
    text_set(&hiragana, request->reading_string, reading_length);
    to_hiragana(&hiragana);
    add_candidate(functions, context, &hiragana, HIRAGANA_COMMENT, LENGTH_OF(HIRAGANA_COMMENT),
                  &hiragana, RUVO_PLUGIN2_ALTERNATIVE_DEFINITE_STRING);

    if (functions->get_quit_flag(quit_context) == RUVO_PLUGIN2_STOP) {
        return;
    }
    /* The search candidate shows the fixed title, takes the reading as its comment, and opens the
       built URL. */
    text16 title;
    text_set(&title, SEARCH_TITLE, LENGTH_OF(SEARCH_TITLE));
    text16 url;
    url.length = 0;
    text_append_ascii(&url, SEARCH_URL);
    append_url_encoded(&url, request->reading_string, reading_length);
    /* Each reading unit can grow to as many as twelve ASCII characters, so a long reading can fill
       the URL; the candidate is offered only when the URL fits the host's target limit. */
    if (url.length <= RUVO_PLUGIN2_TARGET_LIMIT) {
        add_candidate(functions, context, &title, request->reading_string, reading_length, &url,
                      RUVO_PLUGIN2_ALTERNATIVE_URL_JUMP);
    }

    /* The text answer: "<length> units". */
    text16 answer;
    answer.length = 0;
    /* Digits are produced lowest first and then reversed; 200 gives "002" and then "200", so the
       answer reads "200 文字". */
    char digits[12];
    int count = 0;
    uint32_t value = reading_length;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char number[12];
    for (int i = 0; i < count; ++i) {
        number[i] = digits[count - 1 - i];
    }
    number[count] = '\0';
    text_append_ascii(&answer, number);
    static const char16_t UNITS[] = u" 文字";
    /* At most three digits come before this, so the answer stays at six units, far below
       TEXT_CAPACITY. */
    memcpy(answer.units + answer.length, UNITS, LENGTH_OF(UNITS) * sizeof(ruvo_plugin_char16));
    answer.length += LENGTH_OF(UNITS);
    functions->set_text(context, answer.units, answer.length);
}

void ruvo_plugin_run_callback2(const ruvo_plugin_callback_data2* callback,
                               const ruvo_plugin_message_functions2* functions,
                               const void* quit_context) {
    (void)functions;
    (void)quit_context;
    uint32_t composition_length = callback->composition_string_count;
    if (composition_length > 200) {
        composition_length = 200;
    }
    uint32_t chosen_length = callback->candidate_string_count;
    if (chosen_length > 200) {
        chosen_length = 200;
    }
    /* An empty choice is ignored, so nothing is remembered for it. */
    if (chosen_length == 0) {
        return;
    }
    /* A text chosen for before keeps its slot; a new one takes the oldest. */
    unsigned slot = MEMORY_SIZE;
    for (unsigned i = 0; i < memory_used; ++i) {
        if (text_equal(&memory[i].composition, callback->composition_string, composition_length)) {
            slot = i;
            break;
        }
    }
    if (slot == MEMORY_SIZE) {
        /* New compositions take slots in turn, 0 to 15 and then 0 again, so the seventeenth
           distinct text replaces the first; a text chosen again keeps its slot and does not move
           memory_next. */
        slot = memory_next;
        memory_next = (memory_next + 1) % MEMORY_SIZE;
        if (memory_used < MEMORY_SIZE) {
            ++memory_used;
        }
    }
    /* Both texts of the slot are overwritten, so a later choice for the same composition replaces
       the earlier one. */
    text_set(&memory[slot].composition, callback->composition_string, composition_length);
    text_set(&memory[slot].chosen, callback->candidate_string, chosen_length);
}
