#ifndef RUVO_PLUGIN_MESSAGE_PLUGIN2010_H
#define RUVO_PLUGIN_MESSAGE_PLUGIN2010_H

/* What an RT plug-in of the 2010 interface exports and receives. Plain C, so that a plug-in can
 * be written in C or C++ without linking anything of the toolkit.
 *
 * The plug-in is a bundle "X.bundle" whose shared object exports the entry points below under
 * exactly these names (mark each with RUVO_PLUGIN_EXPORT; in C++ they must be extern "C"):
 *
 *   ruvo_plugin_rt_initialize             required
 *   ruvo_plugin_rt_destroy                required
 *   ruvo_plugin_rt_get_name               required  (buffer of RUVO_RT_PLUGIN_NAME_CAPACITY)
 *   ruvo_plugin_rt_get_description        required  (RUVO_RT_PLUGIN_DESCRIPTION_CAPACITY)
 *   ruvo_plugin_rt_get_copyright          required  (RUVO_RT_PLUGIN_COPYRIGHT_CAPACITY)
 *   ruvo_plugin_rt_get_major_version      required
 *   ruvo_plugin_rt_get_minor_version      required
 *   ruvo_plugin_rt_get_content_type       required
 *   ruvo_plugin_rt_get_drt_language_type  optional (0 when missing)
 *   ruvo_plugin_rt_run_preference         optional (the plug-in has no settings when missing)
 *   ruvo_plugin_rt_run_process            required
 *
 * Texts are UTF-16 code units without terminator; lengths count code units. A text getter
 * writes at most `capacity` units and returns how many it wrote (0 or less: no text).
 *
 * ruvo_plugin_rt_run_process answers one request by calling the functions of the table it
 * receives, passing back `context`. The context, the table, the request record and the texts
 * are the host's and valid only during that call; the table's functions copy what they are
 * given. get_quit_flag may be polled at any time during the call: it returns 1 while the plug-in
 * may go on and 0 once the host wants it to stop. */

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

/* Buffer capacities the host offers to the text getters, in code units. */
#define RUVO_RT_PLUGIN_NAME_CAPACITY 100
#define RUVO_RT_PLUGIN_DESCRIPTION_CAPACITY 256
#define RUVO_RT_PLUGIN_COPYRIGHT_CAPACITY 256

/* Markup types for set_markuptext: 1 is DRT, any other value XHTML. */
#define RUVO_RT_PLUGIN_MARKUP_TYPE_XHTML 0
#define RUVO_RT_PLUGIN_MARKUP_TYPE_DRT 1

/* The host keeps at most this many code units of a markup text and of an error text. */
#define RUVO_RT_PLUGIN_MARKUP_LIMIT 102400
#define RUVO_RT_PLUGIN_ERROR_LIMIT 64

/* set_through: 0 asks the host to show nothing, 1 to pass the request through; other values are
 * ignored. */
#define RUVO_RT_PLUGIN_THROUGH_NOTHING 0
#define RUVO_RT_PLUGIN_THROUGH_PASS 1

/* What get_quit_flag returns. */
#define RUVO_RT_PLUGIN_GO_ON 1
#define RUVO_RT_PLUGIN_STOP 0

/* The value the host always puts into ruvo_rt_plugin_request_data.fixed_value. */
#define RUVO_RT_PLUGIN_REQUEST_FIXED_VALUE 30

/* The request, 4480 bytes, little-endian. Counts are the used units of the arrays before them. */
typedef struct ruvo_rt_plugin_request_data {
    ruvo_plugin_char16 composition_string[200]; /* the text being converted */
    uint32_t composition_string_count;
    ruvo_plugin_char16 reading_string[200]; /* its reading */
    uint32_t reading_string_count;
    uint8_t opaque_area1[800]; /* passed on from the input method unchanged */
    uint8_t opaque_area2[800];
    uint8_t opaque_area3[200];
    uint8_t opaque_area4[200];
    uint8_t opaque_area5[200];
    uint32_t opaque_value1;
    uint32_t opaque_value2;
    uint32_t opaque_value3;
    ruvo_plugin_char16 proxy_name[512]; /* proxy host */
    uint32_t proxy_name_count;
    uint32_t proxy_port;
    ruvo_plugin_char16 proxy_username[100];
    uint32_t proxy_username_count;
    ruvo_plugin_char16 proxy_password[100];
    uint32_t proxy_password_count;
    uint32_t fixed_value; /* always RUVO_RT_PLUGIN_REQUEST_FIXED_VALUE */
    uint8_t reserved[16]; /* zero */
} ruvo_rt_plugin_request_data;

/* The result functions handed to ruvo_plugin_rt_run_process, in this order. */
typedef struct ruvo_rt_plugin_message_functions {
    /* The answer: a markup text of `type` (RUVO_RT_PLUGIN_MARKUP_TYPE_...). */
    void (*set_markuptext)(void* context, const ruvo_plugin_char16* text, uint32_t length,
                           int type);
    /* An error answer; it wins over any markup. */
    void (*set_error)(void* context, const ruvo_plugin_char16* text, uint32_t length);
    /* RUVO_RT_PLUGIN_THROUGH_NOTHING or RUVO_RT_PLUGIN_THROUGH_PASS. */
    void (*set_through)(void* context, int through);
    /* RUVO_RT_PLUGIN_GO_ON or RUVO_RT_PLUGIN_STOP; takes the quit context, not the context. */
    int (*get_quit_flag)(const void* quit_context);
} ruvo_rt_plugin_message_functions;

/* Entry-point types, for hosts that look the functions up by name. */
typedef bool (*ruvo_plugin_rt_initialize_fn)(void);
typedef void (*ruvo_plugin_rt_destroy_fn)(void);
typedef int (*ruvo_plugin_rt_get_text_fn)(ruvo_plugin_char16* buffer, uint32_t capacity);
typedef uint32_t (*ruvo_plugin_rt_get_value_fn)(void);
typedef void (*ruvo_plugin_rt_run_preference_fn)(uint64_t value);
typedef void (*ruvo_plugin_rt_run_process_fn)(void* context,
                                              const ruvo_rt_plugin_message_functions* functions,
                                              const ruvo_rt_plugin_request_data* request,
                                              const void* quit_context);

/* The entry points, declared so that the compiler checks a plug-in's definitions. */
RUVO_PLUGIN_EXPORT bool ruvo_plugin_rt_initialize(void);
RUVO_PLUGIN_EXPORT void ruvo_plugin_rt_destroy(void);
RUVO_PLUGIN_EXPORT int ruvo_plugin_rt_get_name(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT int ruvo_plugin_rt_get_description(ruvo_plugin_char16* buffer,
                                                      uint32_t capacity);
RUVO_PLUGIN_EXPORT int ruvo_plugin_rt_get_copyright(ruvo_plugin_char16* buffer, uint32_t capacity);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_rt_get_major_version(void);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_rt_get_minor_version(void);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_rt_get_content_type(void);
RUVO_PLUGIN_EXPORT uint32_t ruvo_plugin_rt_get_drt_language_type(void);
RUVO_PLUGIN_EXPORT void ruvo_plugin_rt_run_preference(uint64_t value);
RUVO_PLUGIN_EXPORT void ruvo_plugin_rt_run_process(
    void* context, const ruvo_rt_plugin_message_functions* functions,
    const ruvo_rt_plugin_request_data* request, const void* quit_context);

#ifdef __cplusplus
}
#endif

/* The layout is part of the interface: any change here breaks every built plug-in. */
RUVO_PLUGIN_STATIC_ASSERT(sizeof(bool) == 1, "bool is one byte");
RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_rt_plugin_request_data) == 4480, "RT request record size");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, composition_string) == 0, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, composition_string_count) == 400,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, reading_string) == 404, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, reading_string_count) == 804,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_area1) == 808, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_area2) == 1608, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_area3) == 2408, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_area4) == 2608, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_area5) == 2808, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_value1) == 3008, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_value2) == 3012, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, opaque_value3) == 3016, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_name) == 3020, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_name_count) == 4044,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_port) == 4048, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_username) == 4052, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_username_count) == 4252,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_password) == 4256, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, proxy_password_count) == 4456,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, fixed_value) == 4460, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_request_data, reserved) == 4464, "layout");

RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_message_functions, set_markuptext) == 0,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_message_functions, set_error) ==
                              sizeof(void (*)(void)),
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_message_functions, set_through) ==
                              2 * sizeof(void (*)(void)),
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_rt_plugin_message_functions, get_quit_flag) ==
                              3 * sizeof(void (*)(void)),
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_rt_plugin_message_functions) == 4 * sizeof(void (*)(void)),
                          "four slots");

#endif
