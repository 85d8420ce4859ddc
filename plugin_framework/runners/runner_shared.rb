  XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" ?>'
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

#@ruvo-runner-part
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

  # A processing or callback request: two texts, the proxy settings and, optionally, the path.
  def request_of(arguments, first, second)
    request = {
      first => argument_text(arguments[2]),
      second => argument_text(arguments[3]),
      'proxy_name' => argument_text(arguments[4]),
      'proxy_port' => argument_integer(argument_text(arguments[5])),
      'proxy_username' => argument_text(arguments[6]),
      'proxy_password' => argument_text(arguments[7])
    }
    request['path'] = argument_text(arguments[8]) if arguments.length == 9
    request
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
      emit(answer_document(entry.call(request_of(arguments, 'composition_string', 'reading_string'))))
    when 'run_preference'
      finish('error : run_preference() argument error.') unless count == 3
      entry.call({ 'path' => argument_text(arguments[2]) })
    else
      finish('error : run_callback() argument error.') unless [8, 9].include?(count)
      entry.call(request_of(arguments, 'candidate_string', 'composition_string'))
    end
    0
  end

  # ---- the fork server ------------------------------------------------------------------------
  #
  #   ruby RUNNER --serve
  #
  # A host keeps one warm interpreter per language and family: the runner is loaded once, and
  # each call is a child forked from it that does what a runner process of its own does.
  # Standard input and output are the host's private control channel, one line a message:
  #
  #   host:   IN OUT ERR FOLDER ARGUMENT...   a call: the host's descriptors that become the
  #                                           child's standard streams, its URL-encoded working
  #                                           folder and the runner's arguments
  #   host:   reap PID                        the host is done with the child
  #   server: ready                           once, when the runner is loaded
  #   server: PID                             the call's child, or a negative errno value
  #
  # The server ends when the host closes the channel, and each child with its server.
  def start(arguments)
    arguments == ['--serve'] ? serve : main(arguments)
  end

  def serve
    require 'fiddle'
    prctl = Fiddle::Function.new(Fiddle.dlopen(nil)['prctl'],
                                 [Fiddle::TYPE_INT, Fiddle::TYPE_LONG], Fiddle::TYPE_INT)
    host = Process.ppid
    server = Process.pid
    control_in = $stdin.dup
    control_out = $stdout.dup
    # Nothing of the server may write to the channel or read from it by accident.
    $stdin.reopen(File::NULL)
    $stdout.reopen(File::NULL, 'w')
    # The server's objects packed into fewer pages, so that a child touches (and copies) fewer.
    GC.start
    begin
      GC.compact
    rescue NotImplementedError
      nil
    end
    control_out.syswrite("ready\n")
    while (line = control_in.gets)
      words = line.split
      if words.size == 2 && words[0] == 'reap'
        begin
          Process.waitpid(Integer(words[1]))
        rescue StandardError
          nil
        end
        next
      end
      if words.size < 5
        control_out.syswrite("-22\n")
        next
      end
      streams = []
      begin
        [File::RDONLY, File::WRONLY, File::WRONLY].each_with_index do |flags, index|
          streams << File.new("/proc/#{host}/fd/#{words[index]}", flags)
        end
        pid = Process.fork
      rescue SystemCallError => e
        streams.each(&:close)
        control_out.syswrite("#{-e.errno}\n")
        next
      end
      serve_call(prctl, server, streams, [control_in, control_out], words[3], words[4..]) if pid.nil?
      streams.each(&:close)
      control_out.syswrite("#{pid}\n")
    end
    0
  end

  # In the child: becomes the call's runner process and runs main(); never returns.
  def serve_call(prctl, server, streams, control, folder, arguments)
    begin
      prctl.call(1, 9) # PR_SET_PDEATHSIG: SIGKILL when the server ends
      exit!(1) if Process.ppid != server
      Process.setpgid(0, 0)
      [$stdin, $stdout, $stderr].zip(streams).each { |standard, stream| standard.reopen(stream) }
      (streams + control).each(&:close)
      Dir.chdir(url_decode(folder))
    rescue StandardError
      exit!(1)
    end
    # Registered before the plug-in loads, so run after any exit handler of its own.
    at_exit { end_call }
    exit(main(arguments))
  end

  # Ends the call's child once the plug-in's exit handlers have run: what Ruby's exit does that
  # anyone can see is done (everything written is flushed), and the rest of its teardown, which
  # writes to nearly every page inherited from the server and costs more than the whole call, is
  # skipped with the same exit status. An exception nobody caught takes Ruby's own way, which
  # reports it.
  def end_call
    return unless $!.nil? || $!.is_a?(SystemExit)

    status = $! ? $!.status : 0
    ObjectSpace.each_object(IO) do |stream|
      stream.flush unless stream.closed?
    rescue IOError, SystemCallError
      nil
    end
    exit!(status)
  end
end

#@ruvo-runner-part
