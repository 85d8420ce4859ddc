#ifndef RUVO_PLUGIN_MESSAGE_PLUGIN2009_H
#define RUVO_PLUGIN_MESSAGE_PLUGIN2009_H

/* The 2009 plug-in interface: a bundle exports plain C functions whose names end in "2",
 * receives each request as a record and answers through a table of functions the host hands
 * it, passing back the host's opaque context. It needs no library of the toolkit: this header
 * is all a plug-in, in C or C++, is built against.
 *
 * Texts are UTF-16 code units without terminator; every length counts code units. Everything
 * the host passes (records, tables, contexts, buffers) is valid only during the call that
 * received it: copy what you need and keep no pointer.
 *
 * Entry points, exported with RUVO_PLUGIN_EXPORT under exactly these names:
 *
 *   required  ruvo_plugin_initialize2, ruvo_plugin_destroy2, ruvo_plugin_get_name2,
 *             ruvo_plugin_get_description2, ruvo_plugin_get_copyright2,
 *             ruvo_plugin_get_major_version2, ruvo_plugin_get_minor_version2,
 *             ruvo_plugin_run_process2, ruvo_plugin_is_enable_candidate2,
 *             ruvo_plugin_is_enable_text2, ruvo_plugin_is_corresponding_auto_search2
 *   optional  ruvo_plugin_get_short_name2 (otherwise the host shortens the name),
 *             ruvo_plugin_run_preference2, ruvo_plugin_run_callback2
 *
 * The text getters write at most `capacity` code units and return how many they wrote; 0 or
 * less means "no text". */

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ruvo/plugin_message/export.h"
#include "ruvo/plugin_message/request_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the host offers each text getter, in code units. */
#define RUVO_PLUGIN2_NAME_CAPACITY 100
#define RUVO_PLUGIN2_SHORT_NAME_CAPACITY 16
#define RUVO_PLUGIN2_DESCRIPTION_CAPACITY 256
#define RUVO_PLUGIN2_COPYRIGHT_CAPACITY 256

/* Alternative types of a candidate. */
#define RUVO_PLUGIN2_ALTERNATIVE_DEFINITE_STRING 0   /* a text replacing the reading */
#define RUVO_PLUGIN2_ALTERNATIVE_URL_JUMP 1          /* a page to open; must begin with "http" */
#define RUVO_PLUGIN2_ALTERNATIVE_RESEARCH_FUNCTION 2 /* search again with the target */
#define RUVO_PLUGIN2_ALTERNATIVE_CALLBACKONLY_FUNCTION 3 /* only report the choice back */

/* What the host keeps of an answer, in code units; longer values are cut. A URL longer than
 * the target limit is dropped instead, and candidates beyond the limit are ignored. */
#define RUVO_PLUGIN2_CANDIDATE_LIMIT 100
#define RUVO_PLUGIN2_TITLE_LIMIT 100
#define RUVO_PLUGIN2_COMMENT_LIMIT 10240
#define RUVO_PLUGIN2_TARGET_LIMIT 512
#define RUVO_PLUGIN2_ALIAS_LIMIT 100
#define RUVO_PLUGIN2_INFO_LIMIT 64
#define RUVO_PLUGIN2_TEXT_LIMIT 10240
#define RUVO_PLUGIN2_ERROR_LIMIT 64

/* set_through: 0 "nothing to show", 1 "pass the request on"; other values are ignored. */
#define RUVO_PLUGIN2_THROUGH_NOTHING 0
#define RUVO_PLUGIN2_THROUGH_PASS 1

/* What get_quit_flag answers. */
#define RUVO_PLUGIN2_GO_ON 1
#define RUVO_PLUGIN2_STOP 0

/* The value the host puts into ruvo_plugin_request_data2.fixed_value. */
#define RUVO_PLUGIN2_REQUEST_FIXED_VALUE 30

/* One conversion request, 4488 bytes. The opaque areas and values come from the input method
 * and are passed on unchanged. */
typedef struct ruvo_plugin_request_data2 {
    ruvo_plugin_char16 composition_string[200]; /* the text being converted */
    uint32_t composition_string_count;
    ruvo_plugin_char16 reading_string[200]; /* its reading */
    uint32_t reading_string_count;
    uint8_t opaque_area1[800];
    uint8_t opaque_area2[800];
    uint8_t opaque_area3[200];
    uint8_t opaque_area4[200];
    uint8_t opaque_area5[200];
    uint32_t opaque_value1;
    uint32_t opaque_value2;
    uint32_t opaque_value3;
    int32_t request_type;
    uint8_t requested_by_auto_search; /* 0 or 1 */
    uint8_t padding1;                 /* zero */
    ruvo_plugin_char16 proxy_name[512];
    uint8_t padding2[2]; /* zero */
    uint32_t proxy_name_count;
    uint32_t proxy_port;
    ruvo_plugin_char16 proxy_username[100];
    uint32_t proxy_username_count;
    ruvo_plugin_char16 proxy_password[100];
    uint32_t proxy_password_count;
    uint32_t fixed_value; /* always RUVO_PLUGIN2_REQUEST_FIXED_VALUE */
    uint8_t reserved[16]; /* zero */
} ruvo_plugin_request_data2;

/* The candidate the user chose, 2256 bytes, handed to ruvo_plugin_run_callback2. */
typedef struct ruvo_plugin_callback_data2 {
    ruvo_plugin_char16 candidate_string[200]; /* the chosen candidate's notation */
    uint32_t candidate_string_count;
    uint32_t pass_through1; /* from the input method, unchanged */
    uint32_t pass_through2;
    ruvo_plugin_char16 composition_string[200]; /* what the candidates were found for */
    uint32_t composition_string_count;
    ruvo_plugin_char16 proxy_name[512];
    uint32_t proxy_name_count;
    uint32_t proxy_port;
    ruvo_plugin_char16 proxy_username[100];
    uint32_t proxy_username_count;
    ruvo_plugin_char16 proxy_password[100];
    uint32_t proxy_password_count;
} ruvo_plugin_callback_data2;

/* The host's answer functions. Pass the context received with the request back as the first
 * argument; a null text pointer or a zero length gives an empty text. In the table handed to
 * ruvo_plugin_run_callback2 only get_quit_flag is set; the other slots are null. */
typedef struct ruvo_plugin_message_functions2 {
    void (*add_candidate)(void* context, const ruvo_plugin_char16* title, uint32_t title_length,
                          const ruvo_plugin_char16* comment, uint32_t comment_length,
                          const ruvo_plugin_char16* alternative, uint32_t alternative_length,
                          const ruvo_plugin_char16* alias, uint32_t alias_length,
                          int alternative_type, const ruvo_plugin_char16* info,
                          uint32_t info_length);
    void (*set_text)(void* context, const ruvo_plugin_char16* text, uint32_t length);
    void (*set_error)(void* context, const ruvo_plugin_char16* text, uint32_t length);
    void (*set_through)(void* context, int through);
    /* RUVO_PLUGIN2_GO_ON while the plug-in may go on, RUVO_PLUGIN2_STOP once the host asked
     * it to stop. May be polled at any time during the call. */
    int (*get_quit_flag)(const void* quit_context);
} ruvo_plugin_message_functions2;

/* Entry-point types, for hosts that look them up by name. */
typedef bool (*ruvo_plugin_initialize2_fn)(const ruvo_plugin_char16* folder, uint32_t folder_length,
                                           const ruvo_plugin_char16* file_name,
                                           uint32_t file_name_length);
typedef void (*ruvo_plugin_destroy2_fn)(void);
typedef int (*ruvo_plugin_get_text2_fn)(ruvo_plugin_char16* buffer, uint32_t capacity);
typedef uint32_t (*ruvo_plugin_get_version2_fn)(void);
typedef void (*ruvo_plugin_run_preference2_fn)(uint64_t value);
typedef void (*ruvo_plugin_run_process2_fn)(void* context,
                                            const ruvo_plugin_message_functions2* functions,
                                            const ruvo_plugin_request_data2* request,
                                            const void* quit_context);
typedef void (*ruvo_plugin_run_callback2_fn)(const ruvo_plugin_callback_data2* callback,
                                             const ruvo_plugin_message_functions2* functions,
                                             const void* quit_context);
typedef bool (*ruvo_plugin_flag2_fn)(void);

/* The entry points as a plug-in defines them; declaring them here lets the compiler check
 * each definition's signature. `folder` ends in "/". */
RUVO_PLUGIN_EXPORT bool ruvo_plugin_initialize2(const ruvo_plugin_char16* folder,
                                                uint32_t folder_length,
                                                const ruvo_plugin_char16* file_name,
                                                uint32_t file_name_length);
RUVO_PLUGIN_EXPORT void ruvo_plugin_destroy2(void);
RUVO_PLUGIN_EXPORT int ruvo_plugin_get_name2(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT int ruvo_plugin_get_short_name2(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT int ruvo_plugin_get_description2(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT int ruvo_plugin_get_copyright2(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_get_major_version2(void);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_get_minor_version2(void);
RUVO_PLUGIN_EXPORT void ruvo_plugin_run_preference2(uint64_t value);
RUVO_PLUGIN_EXPORT void ruvo_plugin_run_process2(void* context,
                                                 const ruvo_plugin_message_functions2* functions,
                                                 const ruvo_plugin_request_data2* request,
                                                 const void* quit_context);
RUVO_PLUGIN_EXPORT void ruvo_plugin_run_callback2(const ruvo_plugin_callback_data2* callback,
                                                  const ruvo_plugin_message_functions2* functions,
                                                  const void* quit_context);
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_corresponding_auto_search2(void);
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_enable_candidate2(void);
RUVO_PLUGIN_EXPORT bool ruvo_plugin_is_enable_text2(void);

#ifdef __cplusplus
}
#endif

/* The layout is the interface: it must not depend on the compiler or the language. */
#define RUVO_PLUGIN2_LAYOUT(type, field, offset) \
    RUVO_PLUGIN_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field)

RUVO_PLUGIN_STATIC_ASSERT(sizeof(bool) == 1, "bool is one byte");

RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_plugin_request_data2) == 4488, "request record size");
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, composition_string, 0);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, composition_string_count, 400);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, reading_string, 404);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, reading_string_count, 804);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_area1, 808);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_area2, 1608);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_area3, 2408);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_area4, 2608);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_area5, 2808);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_value1, 3008);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_value2, 3012);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, opaque_value3, 3016);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, request_type, 3020);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, requested_by_auto_search, 3024);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, padding1, 3025);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_name, 3026);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, padding2, 4050);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_name_count, 4052);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_port, 4056);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_username, 4060);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_username_count, 4260);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_password, 4264);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, proxy_password_count, 4464);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, fixed_value, 4468);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_request_data2, reserved, 4472);

RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_plugin_callback_data2) == 2256, "callback record size");
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, candidate_string, 0);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, candidate_string_count, 400);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, pass_through1, 404);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, pass_through2, 408);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, composition_string, 412);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, composition_string_count, 812);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_name, 816);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_name_count, 1840);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_port, 1844);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_username, 1848);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_username_count, 2048);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_password, 2052);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_callback_data2, proxy_password_count, 2252);

/* Five function pointers in slot order, nothing between them. */
RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_plugin_message_functions2) == 5 * sizeof(void (*)(void)),
                          "function table size");
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_message_functions2, add_candidate, 0);
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_message_functions2, set_text, 1 * sizeof(void (*)(void)));
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_message_functions2, set_error, 2 * sizeof(void (*)(void)));
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_message_functions2, set_through, 3 * sizeof(void (*)(void)));
RUVO_PLUGIN2_LAYOUT(ruvo_plugin_message_functions2, get_quit_flag, 4 * sizeof(void (*)(void)));

#undef RUVO_PLUGIN2_LAYOUT

#endif
