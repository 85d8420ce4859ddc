# frozen_string_literal: true

# Runs one entry point of a Ruby script plug-in of the direct family and prints the answer of
# run_process as a candidate document on standard output.
#
#   ruby direct_runner.rb PLUGIN METHOD < ARGUMENT LINES
#
# The request fields (every argument after METHOD) come on standard input, one a line, so
# that no other user sees them on a command line. Every argument is URL-encoded UTF-8.
# Errors the runner detects are printed on standard output: the host then fails to read a
# document and keeps the text for the script's author.

# The runner's names live in a module of their own, apart from the plug-in's.
module RuvoDirectScriptRunner
#@ruvo-runner-part
  XHTML_START = '<html xmlns="http://www.w3.org/1999/xhtml">'
  XHTML_META = '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />'
  MAX_CANDIDATES = 100
  MAX_JUMP_LENGTH = 512

  # The comment as an XHTML document of its own, written as escaped text: its markup is
  # escaped once, the notation and the comment a second time.
  def comment_document(title, comment)
    body = comment.gsub('\n', '<br />')
    [XML_DECLARATION, XHTML_START, '<head>', XHTML_META, '</head>', '<body>', '<h2>', title,
     '</h2>', body, '</body></html>'].map { |piece| escape_text(piece, false) }.join
  end

  def candidate_item(entry)
    title = convert(fetch(entry, 'hyoki'), 100, false)
    return '' if title.empty?

    comment = convert(fetch(entry, 'comment'), 1024, true)
    comment_xhtml = convert(fetch(entry, 'comment_xhtml'), 10_240, true)
    alternative_type = convert(fetch(entry, 'alternative_type'), nil, false)
    alias_text = convert(fetch(entry, 'alternative_alias'), 100, false)
    info = convert(fetch(entry, 'info'), 64, false)

    # A jump target that does not fit is useless cut, so it is dropped instead.
    raw_alternative = plain_text(fetch(entry, 'alternative'))
    alternative = +''
    if alternative_type != 'url_jump_string' || raw_alternative.length <= MAX_JUMP_LENGTH
      alternative = convert(raw_alternative, MAX_JUMP_LENGTH, !alias_text.empty?)
    end

    xml = +"\t<item type=\"script_candidate\">\n\t\t<title>#{title}</title>\n"
    if !comment_xhtml.empty?
      xml << "\t\t<comment>#{comment_xhtml}</comment>\n"
    elsif !comment.empty?
      xml << "\t\t<comment>#{comment_document(title, comment)}</comment>\n"
    end
    if !alternative.empty? && %w[definite_string url_jump_string].include?(alternative_type)
      xml << "\t\t<alternative type=\"#{alternative_type}\">#{alternative}</alternative>\n"
    end
    xml << "\t\t<alternative_alias>#{alias_text}</alternative_alias>\n" unless alias_text.empty?
    xml << "\t\t<info>#{info}</info>\n" unless info.empty?
    xml << "\t</item>\n"
  end

  def answer_document(result)
    items = +''
    list = result.is_a?(Hash) ? fetch(result, 'candidate') : nil
    if list.is_a?(Array)
      list.first(MAX_CANDIDATES).each do |entry|
        items << candidate_item(entry) if entry.is_a?(Hash)
      end
    end
    "#{XML_DECLARATION}\n\n<itemlist>\n#{items}</itemlist>\n"
  end

#@ruvo-runner-part
exit(RuvoDirectScriptRunner.start(ARGV))
