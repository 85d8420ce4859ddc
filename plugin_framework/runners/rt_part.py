"""Runs one entry point of a Python script plug-in of the RT family.

    python rt_runner.py PLUGIN METHOD < ARGUMENT LINES

The request fields (every argument after METHOD) come on standard input, one a line, so
that no other user sees them on a command line. Every argument is URL-encoded UTF-8.
run_process prints the plug-in's answer as a content document on standard output. Errors the
runner detects are printed on standard output too: the host then fails to read a document and
keeps the text for the script's author.
"""

#@ruvo-runner-part
def answer_document(result):
    parts = [XML_DECLARATION, "\n\n", '\t<item type="script_content">\n']
    if is_mapping(result) and "content_xhtml" in result:
        parts += ["<content>", convert(result["content_xhtml"], 10240, False), "</content>"]
    parts.append("</item>\n")
    return "".join(parts)


