/* An RT plug-in of the 2010 interface, written in plain C: a tiny dictionary that answers a
 * reading it knows with the entry as DRT markup, and asks the input method to show nothing for
 * any other reading. Only the SDK header is needed; nothing of the toolkit is linked. */

#include <ruvo/plugin_message/plugin2010.h>
#include <string.h>
#include <uchar.h>

struct dictionary_entry {
    const char16_t* reading;
    const char16_t* markup;
};

static const struct dictionary_entry DICTIONARY[] = {
    {u"さくら", u"<drt><headword>桜</headword><body>春に花を咲かせる落葉樹。</body></drt>"},
    {u"うめ", u"<drt><headword>梅</headword><body>早春に香りのよい花を咲かせる木。</body></drt>"},
    {u"ふじ",
     u"<drt><headword>藤</headword><body>房になって垂れる紫の花をつけるつる草。</body></drt>"},
};

static const char16_t NAME[] = u"サンプル辞書";
static const char16_t DESCRIPTION[] = u"Looks the reading up in a small dictionary.";
static const char16_t COPYRIGHT[] = u"Public domain sample";

static uint32_t text_length(const char16_t* text) {
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

static int copy_out(const char16_t* text, ruvo_plugin_char16* buffer, uint32_t capacity) {
    uint32_t length = text_length(text);
    if (length > capacity) {
        length = capacity;
    }
    memcpy(buffer, text, length * sizeof *buffer);
    return (int)length;
}

static const struct dictionary_entry* find_entry(const ruvo_plugin_char16* reading,
                                                 uint32_t count) {
    size_t i;
    for (i = 0; i < sizeof DICTIONARY / sizeof DICTIONARY[0]; ++i) {
        const char16_t* candidate = DICTIONARY[i].reading;
        if (text_length(candidate) == count &&
            memcmp(candidate, reading, count * sizeof *reading) == 0) {
            return &DICTIONARY[i];
        }
    }
    return NULL;
}

bool ruvo_plugin_rt_initialize(void) {
    return true;
}

void ruvo_plugin_rt_destroy(void) {}

int ruvo_plugin_rt_get_name(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(NAME, buffer, capacity);
}

int ruvo_plugin_rt_get_description(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(DESCRIPTION, buffer, capacity);
}

int ruvo_plugin_rt_get_copyright(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(COPYRIGHT, buffer, capacity);
}

uint32_t ruvo_plugin_rt_get_major_version(void) {
    return 1;
}

uint32_t ruvo_plugin_rt_get_minor_version(void) {
    return 0;
}

/* The sample declares no particular kind of content. ruvo_plugin_rt_get_drt_language_type and
 * ruvo_plugin_rt_run_preference are optional and left out. */
uint32_t ruvo_plugin_rt_get_content_type(void) {
    return 0;
}

void ruvo_plugin_rt_run_process(void* context, const ruvo_rt_plugin_message_functions* functions,
                                const ruvo_rt_plugin_request_data* request,
                                const void* quit_context) {
    const struct dictionary_entry* entry;
    uint32_t count;
    if (functions == NULL || request == NULL) {
        return;
    }
    /* A real dictionary would poll the flag during long look-ups as well. */
    if (functions->get_quit_flag(quit_context) == RUVO_RT_PLUGIN_STOP) {
        return;
    }
    count = request->reading_string_count;
    if (count > sizeof request->reading_string / sizeof request->reading_string[0]) {
        count = sizeof request->reading_string / sizeof request->reading_string[0];
    }
    entry = find_entry(request->reading_string, count);
    if (entry == NULL) {
        functions->set_through(context, RUVO_RT_PLUGIN_THROUGH_NOTHING);
        return;
    }
    functions->set_markuptext(context, (const ruvo_plugin_char16*)entry->markup,
                              text_length(entry->markup), RUVO_RT_PLUGIN_MARKUP_TYPE_DRT);
}
