# frozen_string_literal: true

# Runs one entry point of a Ruby script plug-in of the RT family and prints the answer of
# run_process as a content document on standard output.
#
#   ruby rt_runner.rb PLUGIN METHOD < ARGUMENT LINES
#
# The request fields (every argument after METHOD) come on standard input, one a line, so
# that no other user sees them on a command line. Every argument is URL-encoded UTF-8.
# Errors the runner detects are printed on standard output: the host then fails to read a
# document and keeps the text for the script's author.

# The runner's names live in a module of their own, apart from the plug-in's.
module RuvoRtScriptRunner
#@ruvo-runner-part
  def answer_document(result)
    document = +"#{XML_DECLARATION}\n\n\t<item type=\"script_content\">\n"
    if result.is_a?(Hash)
      content = convert(fetch(result, 'content_xhtml'), 10_240, true)
      document << "\t\t<content>#{content}</content>\n"
    end
    document << "\t</item>\n"
  end

#@ruvo-runner-part
exit(RuvoRtScriptRunner.start(ARGV))
