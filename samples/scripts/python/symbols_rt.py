"""Sample RT plug-in: explains the symbols of a reading as one XHTML text.

The plug-in manager calls ruvo_plugin_run_process with the request (a dict of str keys) and
shows the "content_xhtml" text of the dict it returns.
"""

import html
import os

SYMBOLS = {
    "やじるし": [("→", "右向きの矢印", "U+2192"), ("←", "左向きの矢印", "U+2190"),
             ("⇒", "ならば（論理記号）", "U+21D2")],
    "ほし": [("☆", "白い星", "U+2606"), ("★", "黒い星", "U+2605")],
    "まる": [("○", "白い丸", "U+25CB"), ("●", "黒い丸", "U+25CF"), ("◎", "二重丸", "U+25CE")],
}
SETTINGS_FILE = "settings.txt"


def ruvo_plugin_run_process(request):
    reading = request["reading_string"] or request["composition_string"]
    symbols = SYMBOLS.get(reading)
    if not symbols:
        return {}
    items = "".join("<li>%s %s (%s)</li>" % (html.escape(symbol), html.escape(description), code)
                    for symbol, description, code in symbols)
    return {"content_xhtml": '<div class="symbols"><h1>%s</h1><ul>%s</ul></div>'
                             % (html.escape(reading), items)}


def ruvo_plugin_run_preference(request):
    """Writes the default settings for the user to edit, keeping settings already there."""
    settings = os.path.join(request["path"], SETTINGS_FILE)
    if not os.path.exists(settings):
        with open(settings, "w", encoding="utf-8") as out:
            out.write("style=list\n")
