/* The plug-in the bundle benchmarks load: a complete 2009 plug-in whose every request is
 * answered with 100 candidates, each with a comment of about 200 code units, a target and an
 * info text. */

#include <ruvo/plugin_message/plugin2009.h>

#include <string.h>
#include <uchar.h>

/* Counts the elements of a character array literal minus its terminating null, so it works only on
   arrays and not on pointers: u"info" has 5 elements and gives 4. */
#define LENGTH_OF(literal) ((uint32_t)(sizeof(literal) / sizeof((literal)[0]) - 1))

static const char16_t NAME[] = u"Benchmark plug-in of the 2009 interface";
static const char16_t COMMENT_PIECE[] = u"説明の一行 with <markup> & \"quotes\". ";
static const char16_t TARGET[] = u"https://www.example.org/entry";
static const char16_t INFO[] = u"info";

/* Copies at most `capacity` code units and returns how many it copied, without writing a
   terminator. A 39-unit text asked for with a capacity of 16 is cut to 16 units and returns 16. */
static int copy_out(const char16_t* text, uint32_t length, ruvo_plugin_char16* buffer,
                    uint32_t capacity) {
    uint32_t count = length < capacity ? length : capacity;
    memcpy(buffer, text, count * sizeof(ruvo_plugin_char16));
    return (int)count;
}

bool ruvo_plugin_initialize2(const ruvo_plugin_char16* folder, uint32_t folder_length,
                             const ruvo_plugin_char16* file_name, uint32_t file_name_length) {
    (void)folder;
    (void)folder_length;
    (void)file_name;
    (void)file_name_length;
    /* The folder and file name are ignored, and initialization always reports success. */
    return true;
}

void ruvo_plugin_destroy2(void) {}

int ruvo_plugin_get_name2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(NAME, LENGTH_OF(NAME), buffer, capacity);
}

int ruvo_plugin_get_description2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(NAME, LENGTH_OF(NAME), buffer, capacity);
}

int ruvo_plugin_get_copyright2(ruvo_plugin_char16* buffer, uint32_t capacity) {
    return copy_out(NAME, LENGTH_OF(NAME), buffer, capacity);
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
    return false;
}

void ruvo_plugin_run_process2(void* context, const ruvo_plugin_message_functions2* functions,
                              const ruvo_plugin_request_data2* request, const void* quit_context) {
    (void)quit_context;
    ruvo_plugin_char16 comment[256];
    uint32_t comment_length = 0;
    /* Only whole pieces are appended, and only while the total stays at or under 200. With a
       32-unit piece that gives six pieces (192 units); a seventh would reach 224. So the comment
       always fits the 256-unit buffer. */
    while (comment_length + LENGTH_OF(COMMENT_PIECE) <= 200) {
        memcpy(comment + comment_length, COMMENT_PIECE,
               LENGTH_OF(COMMENT_PIECE) * sizeof(ruvo_plugin_char16));
        comment_length += LENGTH_OF(COMMENT_PIECE);
    }
    ruvo_plugin_char16 title[210];
    /* The reading is capped at 200 units, so the 210-unit title still has room for the two digits
       added below. */
    uint32_t reading_length =
        request->reading_string_count > 200 ? 200 : request->reading_string_count;
    memcpy(title, request->reading_string, reading_length * sizeof(ruvo_plugin_char16));
    /* Each pass rewrites the same two digits right after the reading, so every title is the
       reading plus "00" to "99"; i = 42 appends '4' and '2'. The comment, target and info are the
       same for all 100 candidates. */
    for (int i = 0; i < 100; ++i) {
        uint32_t title_length = reading_length;
        title[title_length++] = (ruvo_plugin_char16)(u'0' + i / 10);
        title[title_length++] = (ruvo_plugin_char16)(u'0' + i % 10);
        /* Candidates go back only through the host's function table with its context. The quit
           context is never read, so a request always runs to all 100 candidates. */
        functions->add_candidate(context, title, title_length, comment, comment_length, TARGET,
                                 LENGTH_OF(TARGET), NULL, 0, RUVO_PLUGIN2_ALTERNATIVE_URL_JUMP,
                                 INFO, LENGTH_OF(INFO));
    }
}
