"""Runs one entry point of a Python script plug-in of the RT family; run_process prints
the plug-in's answer as a content document on standard output.

    python rt_runner.py PLUGIN METHOD < ARGUMENT LINES
"""

#@ruvo-runner-part
def answer_document(result):
    parts = [XML_DECLARATION, "\n\n", '\t<item type="script_content">\n']
    if is_mapping(result) and "content_xhtml" in result:
        parts += ["<content>", convert(result["content_xhtml"], 10240, False), "</content>"]
    parts.append("</item>\n")
    return "".join(parts)


