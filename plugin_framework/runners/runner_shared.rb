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
    context = [prctl, host, server, control_in, control_out]
    control_out.syswrite("ready\n")
    spare = nil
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
      answer = hand_over(spare || fork_spare(context), line)
      # A spare that ended before it took the call: once more, afresh.
      answer = hand_over(fork_spare(context), line) if answer.empty?
      control_out.syswrite("#{answer.empty? ? '-5' : answer}\n")
      # The next call's child is forked now, while this one runs, rather than when it comes.
      spare = fork_spare(context)
    end
    0
  end

  # Forks the child for the next call: it prepares while it waits for the call. Returns its
  # process id and the server's ends of the pipes to it, or the SystemCallError.
  def fork_spare(context)
    calls = IO.pipe
    replies = IO.pipe
    pid = Process.fork
    if pid.nil?
      calls[1].close
      replies[0].close
      serve_call(context, calls[0], replies[1])
    end
    calls[0].close
    replies[1].close
    [pid, calls[1], replies[0]]
  rescue SystemCallError => e
    e
  end

  # Gives the call to the spare child: its process id or a negative errno value, or '' when the
  # spare had ended.
  def hand_over(spare, line)
    return "#{-spare.errno}" if spare.is_a?(SystemCallError)

    pid, calls, replies = spare
    answer = begin
      calls.syswrite(line)
      replies.sysread(64).strip
    rescue SystemCallError, IOError
      ''
    ensure
      calls.close
      replies.close
    end
    if answer.empty?
      begin
        Process.waitpid(pid)
      rescue SystemCallError
        nil
      end
      return ''
    end
    answer == '0' ? pid.to_s : answer
  end

  # In the child: prepares, waits for its call, becomes the call's runner process and runs
  # main(); never returns.
  def serve_call(context, calls, replies)
    prctl, host, server, control_in, control_out = context
    begin
      prctl.call(1, 9) # PR_SET_PDEATHSIG: SIGKILL when the server ends
      exit!(1) if Process.ppid != server
      [control_in, control_out].each(&:close)
      warm_up
      line = +''
      # End of file (an error here): the server ended, or gave up on this child.
      line << calls.sysread(4096) until line.end_with?("\n")
      calls.close
      words = line.split
      streams = []
      begin
        [File::RDONLY, File::WRONLY, File::WRONLY].each_with_index do |flags, index|
          streams << File.new("/proc/#{host}/fd/#{words[index]}", flags)
        end
        Process.setpgid(0, 0)
      rescue SystemCallError => e
        replies.syswrite("#{-e.errno}\n")
        exit!(1)
      end
      # From here on the host may close its copies of the descriptors.
      replies.syswrite("0\n")
      replies.close
      [$stdin, $stdout, $stderr].zip(streams).each { |standard, stream| standard.reopen(stream) }
      streams.each(&:close)
      Dir.chdir(url_decode(words[3]))
    rescue StandardError
      exit!(1)
    end
    # Registered before the plug-in loads, so run after any exit handler of its own.
    at_exit { end_call }
    exit(main(words[4..]))
  end

  WARM_UP_PLUGIN = <<~'RUBY'
    lambda do |request|
      { 'candidate' => (1..3).map { |n| { 'hyoki' => "#{request['composition_string']}#{n}" } } }
    end
  RUBY

  # Runs what a call runs, on a made-up plug-in and request, and throws the results away: the
  # pages a call writes to are then the child's own before its call comes, instead of copied
  # one by one while the host waits. Nothing of it is left where a plug-in could see it.
  def warm_up
    File.expand_path('warm_up.rb')
    entry = RubyVM::InstructionSequence.compile(WARM_UP_PLUGIN).eval
    arguments = ['', 'run_process', 'a', 'a', '', '0', '', '', '/']
    answer_document(entry.call(request_of(arguments, 'composition_string', 'reading_string')))
  rescue StandardError, ScriptError
    nil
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
