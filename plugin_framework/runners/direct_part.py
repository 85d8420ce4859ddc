"""Runs one entry point of a Python script plug-in of the direct family; run_process prints
the plug-in's answer as a candidate document on standard output.

    python direct_runner.py PLUGIN METHOD < ARGUMENT LINES
"""

#@ruvo-runner-part
XHTML_START = '<html xmlns="http://www.w3.org/1999/xhtml">'
XHTML_META = '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />'
MAX_CANDIDATES = 100
MAX_JUMP_LENGTH = 512


def comment_document(title, comment):
    """The comment as an XHTML document of its own, written as escaped text: its markup is
    escaped once, the notation and the comment a second time."""
    body = comment.replace("\\n", "<br />")
    pieces = (XML_DECLARATION, XHTML_START, "<head>", XHTML_META, "</head>", "<body>", "<h2>",
              title, "</h2>", body, "</body></html>")
    return "".join(escape_text(piece, False) for piece in pieces)


def candidate_item(entry):
    title = convert(entry.get("hyoki"), 100, False)
    if not title:
        return ""
    comment = convert(entry.get("comment"), 1024, True)
    comment_xhtml = convert(entry.get("comment_xhtml"), 10240, True)
    alternative_type = convert(entry.get("alternative_type"), None, False)
    alias = convert(entry.get("alternative_alias"), 100, False)
    info = convert(entry.get("info"), 64, False)

    # A jump target that does not fit is useless cut, so it is dropped instead.
    raw_alternative = plain_text(entry.get("alternative"))
    alternative = ""
    if alternative_type != "url_jump_string" or len(raw_alternative) <= MAX_JUMP_LENGTH:
        alternative = convert(raw_alternative, MAX_JUMP_LENGTH, bool(alias))

    xml = ['\t<item type="script_candidate">\n', "\t\t<title>", title, "</title>\n"]
    if comment_xhtml:
        xml += ["\t\t<comment>", comment_xhtml, "</comment>\n"]
    elif comment:
        xml += ["\t\t<comment>", comment_document(title, comment), "</comment>\n"]
    if alternative and alternative_type in ("definite_string", "url_jump_string"):
        xml += ['\t\t<alternative type="', alternative_type, '">', alternative,
                "</alternative>\n"]
    if alias:
        xml += ["\t\t<alternative_alias>", alias, "</alternative_alias>\n"]
    if info:
        xml += ["\t\t<info>", info, "</info>\n"]
    xml.append("\t</item>\n")
    return "".join(xml)


def answer_document(result):
    items = []
    candidates = result.get("candidate") if is_mapping(result) else None
    if isinstance(candidates, (list, tuple)):
        for entry in candidates[:MAX_CANDIDATES]:
            if is_mapping(entry):
                items.append(candidate_item(entry))
    return "".join([XML_DECLARATION, "\n\n<itemlist>\n", *items, "</itemlist>\n"])


