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
  XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" ?>'
  XHTML_START = '<html xmlns="http://www.w3.org/1999/xhtml">'
  XHTML_META = '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />'
  MAX_CANDIDATES = 100
  MAX_JUMP_LENGTH = 512
  METHODS = %w[run_process syntax_check run_preference run_callback].freeze
  ENTITIES = { '&' => '&amp;', '<' => '&lt;', '>' => '&gt;', "'" => '&apos;',
               '"' => '&quot;' }.freeze
  STRICT_CONTROLS = /[\x00-\x1F\x7F]/
  LENIENT_CONTROLS = /[\x00-\x08\x0B\x0C\x0E-\x1F\x7F]/
  REPLACEMENT = "\uFFFD"

  module_function

  def emit(text)
    $stdout.binmode
    $stdout.write(text)
    $stdout.flush
  end

  def finish(text)
    emit("#{text}\n")
    exit 1
  end

  def url_decode(text)
    text.b.tr('+', ' ').gsub(/%(\h\h)/n) { Regexp.last_match(1).hex.chr }
  end

  # Arguments arrive as URL-encoded UTF-8; malformed bytes become U+FFFD.
  def argument_text(argument)
    url_decode(argument).force_encoding(Encoding::UTF_8).scrub(REPLACEMENT)
  end

  def argument_integer(text)
    match = /\A\s*([+-]?[0-9]+)/.match(text)
    match ? match[1].to_i : 0
  end

  # The request fields after the method, one a line on standard input.
  def read_request_arguments
    $stdin.binmode
    words = ($stdin.read || +'').split("\n", -1)
    words.pop if words.last == ''
    words
  end

  # A value as UTF-8 text, so that limits count characters whatever encoding it came in.
  def plain_text(value)
    return +'' if value.nil?

    text = value.is_a?(String) ? value : value.to_s
    if [Encoding::UTF_8, Encoding::BINARY, Encoding::US_ASCII].include?(text.encoding)
      text = text.dup.force_encoding(Encoding::UTF_8)
    else
      begin
        text = text.encode(Encoding::UTF_8, invalid: :replace, undef: :replace,
                                            replace: REPLACEMENT)
      rescue EncodingError
        text = text.dup.force_encoding(Encoding::UTF_8)
      end
    end
    text.scrub(REPLACEMENT)
  end

  def escape_text(text, lenient)
    text.gsub(/[&<>'"]/, ENTITIES).gsub(lenient ? LENIENT_CONTROLS : STRICT_CONTROLS, ' ')
  end

  # Cut to the limit (nil: none), then escape; the limit counts characters of the raw text.
  def convert(value, limit, lenient)
    text = plain_text(value)
    text = text[0, limit] if limit && text.length > limit
    escape_text(text, lenient)
  end

  # Plug-ins may key their dictionaries by strings or by symbols.
  def fetch(hash, key)
    hash.key?(key) ? hash[key] : hash[key.to_sym]
  end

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

  def candidate_document(result)
    items = +''
    list = result.is_a?(Hash) ? fetch(result, 'candidate') : nil
    if list.is_a?(Array)
      list.first(MAX_CANDIDATES).each do |entry|
        items << candidate_item(entry) if entry.is_a?(Hash)
      end
    end
    "#{XML_DECLARATION}\n\n<itemlist>\n#{items}</itemlist>\n"
  end

  # Loads the plug-in file and returns the entry point. A file that does not load prints the
  # error; a missing module or method ends the runner with Ruby's own message.
  def load_entry_point(path, method)
    begin
      load(File.expand_path(path))
    rescue ScriptError, StandardError => e
      warn(e.full_message(highlight: false))
      finish('error : plugin module load error.')
    end
    Object.const_get(:Ruvo_plugin).method(method.to_sym)
  end

  def main(arguments)
    count = arguments.length
    finish('error : argument error.') if count < 2
    method = argument_text(arguments[1])
    finish('error : plugin method load error.') unless METHODS.include?(method)
    if method == 'syntax_check'
      emit("syntax ok\n")
      return 0
    end
    arguments += read_request_arguments
    count = arguments.length

    # The plug-in path stays in bytes: it names a file, whatever its encoding.
    entry = load_entry_point(url_decode(arguments[0]), method)

    case method
    when 'run_process'
      finish('error : run_process() argument error.') unless [8, 9].include?(count)
      request = {
        'composition_string' => argument_text(arguments[2]),
        'reading_string' => argument_text(arguments[3]),
        'proxy_name' => argument_text(arguments[4]),
        'proxy_port' => argument_integer(argument_text(arguments[5])),
        'proxy_username' => argument_text(arguments[6]),
        'proxy_password' => argument_text(arguments[7])
      }
      request['path'] = argument_text(arguments[8]) if count == 9
      emit(candidate_document(entry.call(request)))
    when 'run_preference'
      finish('error : run_preference() argument error.') unless count == 3
      entry.call({ 'path' => argument_text(arguments[2]) })
    else
      finish('error : run_callback() argument error.') unless [8, 9].include?(count)
      request = {
        'candidate_string' => argument_text(arguments[2]),
        'composition_string' => argument_text(arguments[3]),
        'proxy_name' => argument_text(arguments[4]),
        'proxy_port' => argument_integer(argument_text(arguments[5])),
        'proxy_username' => argument_text(arguments[6]),
        'proxy_password' => argument_text(arguments[7])
      }
      request['path'] = argument_text(arguments[8]) if count == 9
      entry.call(request)
    end
    0
  end
end

exit(RuvoDirectScriptRunner.main(ARGV))
