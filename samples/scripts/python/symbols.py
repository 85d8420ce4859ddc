"""Sample direct plug-in: looks up symbols by their reading.

The plug-in manager calls ruvo_plugin_run_process with the request (a dict of str keys) and
shows the candidates of the dict it returns. Each candidate has a comment; the last two carry
an alternative: a text inserted in place of the title, and a web page to open.
"""

import os

# Reading -> (symbol, description, code point), in the order they are offered.
SYMBOLS = {
    "やじるし": [("→", "右向きの矢印", "U+2192"), ("←", "左向きの矢印", "U+2190"),
             ("⇒", "ならば（論理記号）", "U+21D2")],
    "ほし": [("☆", "白い星", "U+2606"), ("★", "黒い星", "U+2605")],
    "まる": [("○", "白い丸", "U+25CB"), ("●", "黒い丸", "U+25CF"), ("◎", "二重丸", "U+25CE")],
}
SEARCH_PAGE = "https://www.example.com/search?q="
SETTINGS_FILE = "settings.txt"
DEFAULT_MAX_CANDIDATES = 10


def percent_encode(text):
    unreserved = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
    return "".join(chr(byte) if byte in unreserved else "%%%02X" % byte
                   for byte in text.encode("utf-8"))


def max_candidates(request):
    """The limit from the settings file that ruvo_plugin_run_preference writes."""
    path = request.get("path")
    if path:
        try:
            with open(os.path.join(path, SETTINGS_FILE), encoding="utf-8") as settings:
                for line in settings:
                    key, _, value = line.strip().partition("=")
                    if key == "max_candidates" and value.isdigit():
                        return int(value)
        except OSError:
            pass
    return DEFAULT_MAX_CANDIDATES


def ruvo_plugin_run_process(request):
    reading = request["reading_string"] or request["composition_string"]
    symbols = SYMBOLS.get(reading)
    if not symbols:
        return {}
    candidates = [{"hyoki": symbol, "comment": description + "\\n" + code, "info": code}
                  for symbol, description, code in symbols]
    first_symbol, _, first_code = symbols[0]
    candidates.append({"hyoki": first_symbol + " の文字コード",
                       "comment": "選ぶと " + first_code + " を入力します",
                       "alternative_type": "definite_string", "alternative": first_code})
    candidates.append({"hyoki": "「" + reading + "」を検索",
                       "comment": "ブラウザーで検索ページを開きます",
                       "alternative_type": "url_jump_string",
                       "alternative": SEARCH_PAGE + percent_encode(reading),
                       "alternative_alias": "検索ページを開く"})
    return {"candidate": candidates[:max_candidates(request)]}


def ruvo_plugin_run_callback(request):
    """Remembers the chosen candidate in the plug-in's folder."""
    path = request.get("path")
    if path:
        with open(os.path.join(path, "last_choice.txt"), "w", encoding="utf-8") as out:
            out.write("candidate=" + request["candidate_string"] + "\n")
            out.write("composition=" + request["composition_string"] + "\n")


def ruvo_plugin_run_preference(request):
    """Writes the default settings for the user to edit, keeping settings already there."""
    settings = os.path.join(request["path"], SETTINGS_FILE)
    if not os.path.exists(settings):
        with open(settings, "w", encoding="utf-8") as out:
            out.write("max_candidates=%d\n" % DEFAULT_MAX_CANDIDATES)
