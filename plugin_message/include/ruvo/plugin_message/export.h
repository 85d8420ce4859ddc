#ifndef RUVO_PLUGIN_MESSAGE_EXPORT_H
#define RUVO_PLUGIN_MESSAGE_EXPORT_H

/* Marks what the message library exports; everything else in it stays hidden. Users see the
 * same default visibility, so that a host or plug-in compiled with -fvisibility=hidden still
 * shares one vtable and one typeinfo per class with the library (dynamic_cast across the
 * library boundary depends on that). */
#define RUVO_PLUGIN_MESSAGE_API __attribute__((visibility("default")))

/* Marks the entry points a plug-in exports from its own shared object. */
#define RUVO_PLUGIN_EXPORT __attribute__((visibility("default")))

#endif
