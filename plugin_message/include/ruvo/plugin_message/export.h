#ifndef RUVO_PLUGIN_MESSAGE_EXPORT_H
#define RUVO_PLUGIN_MESSAGE_EXPORT_H

/* Marks what the message library exports; everything else in it stays hidden. */
#if defined(RUVO_PLUGIN_MESSAGE_BUILDING)
#define RUVO_PLUGIN_MESSAGE_API __attribute__((visibility("default")))
#else
#define RUVO_PLUGIN_MESSAGE_API
#endif

/* Marks the entry points a plug-in exports from its own shared object. */
#define RUVO_PLUGIN_EXPORT __attribute__((visibility("default")))

#endif
