/*
 * Declares the fixed-layout C record that carries one request across the plug-in boundary: two
 * UTF-16 strings with their counts, opaque byte areas and values, the request type and the
 * auto-search flag. The size and every field offset are checked at compile time against fixed
 * numbers, so a compiler that lays the record out differently fails to build instead of misreading
 * it.
 */
#ifndef RUVO_PLUGIN_REQUEST_DATA_H
#define RUVO_PLUGIN_REQUEST_DATA_H

/* The request record handed to plug-ins of the 2008 interface and to the palette message.
 * A plain C struct so that its layout is the same for every compiler and language. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One UTF-16 code unit of 2 bytes, so each 200-unit string array takes 400 bytes. */
typedef uint16_t ruvo_plugin_char16;

typedef struct ruvo_plugin_request_data {
    /* Only the first composition_string_count units are meaningful; with no terminator, readers
       must go by the count and not by a zero unit. */
    ruvo_plugin_char16 composition_string[200]; /* not terminated */
    uint32_t composition_string_count;
    ruvo_plugin_char16 reading_string[200];
    uint32_t reading_string_count;
    /* These areas and values are carried as raw bytes and numbers; this header gives them no
       structure. */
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
    /* Fills bytes 3025 to 3027 by hand, so reserved lands on 3028 and the compiler has no gap of
       its own to place. */
    uint8_t padding[3];
    uint8_t reserved[16];
} ruvo_plugin_request_data;

#ifdef __cplusplus
}
/* C++ and C spell the compile-time assertion differently; the macro lets the same checks below
   build in both. */
#define RUVO_PLUGIN_STATIC_ASSERT static_assert
#else
#define RUVO_PLUGIN_STATIC_ASSERT _Static_assert
#endif

#include <stddef.h>

/* 3044 is reserved's offset 3028 plus its 16 bytes; as a multiple of 4 it also rules out trailing
   padding after the uint32 fields. */
RUVO_PLUGIN_STATIC_ASSERT(sizeof(ruvo_plugin_request_data) == 3044, "request record size");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, composition_string) == 0, "layout");
/* 200 units of 2 bytes put the count at 400; each later offset adds the previous field's size,
   e.g. 808 + 800 = 1608 for opaque_area2. */
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, composition_string_count) == 400,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, reading_string) == 404, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, reading_string_count) == 804,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_area1) == 808, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_area2) == 1608, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_area3) == 2408, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_area4) == 2608, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_area5) == 2808, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_value1) == 3008, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_value2) == 3012, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, opaque_value3) == 3016, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, request_type) == 3020, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, requested_by_auto_search) == 3024,
                          "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, padding) == 3025, "layout");
RUVO_PLUGIN_STATIC_ASSERT(offsetof(ruvo_plugin_request_data, reserved) == 3028, "layout");

#endif
