package Ruvo_script_runner;    # keeps the runner's names apart from the plug-in's

# Neither "use strict" nor "use warnings": loading them costs a plain call more than its own work,
# and a plug-in that does not ask for them should not pay for them. The test suite compiles the
# runner with both, so it stays clean under them.

my $XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" ?>';
my %ENTITY = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', "'" => '&apos;', '"' => '&quot;');
# Perl 5.36 has reftype built in; it is called through a reference, since a direct call is
# flagged experimental when compiled. Older Perls take it from Scalar::Util (rare code).
my $REFTYPE = defined &builtin::reftype ? \&builtin::reftype : undef;

# Code that a plain call never needs is the text after __DATA__, compiled on first use:
# compiling costs the runner more than a call's own work, and most calls are run_process with
# ASCII texts.
sub load_rare_code {
    # The runner's own text: an error here is the runner's fault, and is said so.
    defined &repair_utf8_bytes or eval do { local $/; <DATA> } or die $@;
    return 1;
}

sub finish {
    print $_[0], "\n";
    exit 1;
}

sub url_decode {
    my ($text) = @_;
    $text =~ tr/+/ /;
    $text =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    return $text;
}

# Arguments arrive as URL-encoded UTF-8, read as strict UTF-8: each malformed piece and each code
# point strict UTF-8 refuses becomes U+FFFD. ASCII needs no repair; anything else takes the rare
# code.
sub argument_text {
    my $text = url_decode($_[0]);
    return load_rare_code() && repair_utf8_bytes($text) if $text =~ /[\x80-\xFF]/;
    utf8::upgrade($text);    # a character string, as a decoder gives
    return $text;
}

# Whether a value refers to data of the kind (HASH, ARRAY), blessed or not.
sub refers_to {
    # Perl 5.36 warns that the built-in is experimental: all warnings off here, as "no warnings"
    # would do, without loading warnings.pm.
    BEGIN { ${^WARNING_BITS} = "\0" x 32 }
    return (($REFTYPE || load_rare_code() && \&old_reftype)->($_[0]) // '') eq $_[1];
}

# A value as a character string. A plug-in written without "use utf8" returns its literals as
# UTF-8 bytes; those are read as characters so that limits count characters, not bytes.
sub plain_text {
    my ($value) = @_;
    return '' unless defined $value;
    my $text = "$value";
    if (!utf8::is_utf8($text)) {
        my $decoded = $text;
        $text = $decoded if utf8::decode($decoded);
    }
    return $text;
}

# Markup characters as references, control characters as spaces.
sub escape_text {
    my ($text) = @_;
    $text =~ s/([&<>'"])/$ENTITY{$1}/g;
    $text =~ tr/\x00-\x1F\x7F/ /;
    return $text;
}

#@ruvo-runner-part
# The request fields after the method, one a line on standard input.
sub request_fields {
    binmode STDIN;
    my @fields = <STDIN>;
    chomp @fields;
    return @fields;
}

# Loads the plug-in file and returns the entry point's code; prints the error and ends when
# either is missing.
sub load_entry_point {
    my ($path, $method) = @_;
    # "do" searches @INC for a bare relative name; the plug-in is meant relative to here.
    my $file = $path =~ m{\A\.{0,2}/} ? $path : "./$path";
    if (-d $file || !open(my $handle, '<', $file)) {
        my $problem = -d _ ? 'is a folder' : "$!";
        load_rare_code();
        unreadable_plugin($path, $problem);
    }
    {
        local $@;
        package main;
        do $file;
        if ($@) {
            print STDERR $@;
            Ruvo_script_runner::finish('error : plugin module load error.');
        }
    }
    # Called as a plain function, so only a subroutine of the package itself counts.
    # (strict refs allows both forms of a name.)
    my $name = "Ruvo_plugin::$method";
    finish("error : plugin method [$method] not found.") unless defined &$name;
    return \&$name;
}

sub main {
    my @arguments = @_;
    finish('error : argument error.') if @arguments < 2;
    my $method = argument_text($arguments[1]);
    return load_rare_code() && run_other_method($method, @arguments) if $method ne 'run_process';
    push @arguments, request_fields();
    my $count = @arguments;

    # The plug-in path stays in bytes: it names a file, whatever its encoding.
    my $entry = load_entry_point(url_decode($arguments[0]), $method);
    finish('error : run_process() argument error.') unless $count == 8 || $count == 9;
    my @texts = map { argument_text($_) } @arguments[2 .. $count - 1];
    my %request = (
        composition_string => $texts[0],
        reading_string     => $texts[1],
        proxy_name         => $texts[2],
        # Digits alone are the number; any other text takes the rare code.
        proxy_port => $texts[3] =~ tr/0-9//c ? load_rare_code() && argument_integer($texts[3])
                                             : 0 + $texts[3],
        proxy_username => $texts[4],
        proxy_password => $texts[5],
    );
    $request{path} = $texts[6] if $count == 9;
    my $result = $entry->(\%request);
    binmode STDOUT;
    # As strict UTF-8 bytes, with U+FFFD for what strict UTF-8 cannot hold.
    my $document = answer_document($result);
    $document = repair_utf8_text($document) if $document =~ /[^\x00-\x7F]/ && load_rare_code();
    utf8::encode($document);
    print $document;
    return 0;
}

# "--serve" makes the runner a fork server (rare code).
exit(@ARGV == 1 && $ARGV[0] eq '--serve' ? load_rare_code() && serve() : main(@ARGV));

__DATA__
#@ruvo-runner-part
# Well-formed UTF-8 of one Unicode scalar value, in its shortest form.
my $UTF8_CHARACTER = qr/[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]
    |[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}
    |[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2}/x;
# What one replacement character stands for in malformed input: a lead byte with as many of the
# continuation bytes it announces as follow it, or one stray byte.
my $UTF8_MALFORMED = qr/[\xC0-\xDF][\x80-\xBF]?|[\xE0-\xEF][\x80-\xBF]{0,2}
    |[\xF0-\xF7][\x80-\xBF]{0,3}|[\xF8-\xFB][\x80-\xBF]{0,4}|[\xFC\xFD][\x80-\xBF]{0,5}
    |\xFE[\x80-\xBF]{0,6}|\xFF[\x80-\xBF]{0,12}|[\x80-\xBF]/x;
# Code points strict UTF-8 refuses: surrogates, noncharacters and those past U+10FFFF.
my $PLANE_ENDS = join '', map { sprintf '\x{%XFFFE}\x{%XFFFF}', $_, $_ } 0 .. 16;
my $NOT_INTERCHANGEABLE = qr/[^\x{0}-\x{D7FF}\x{E000}-\x{FDCF}\x{FDF0}-\x{10FFFF}]|[$PLANE_ENDS]/;

# Bytes that are not all ASCII read as strict UTF-8. Built-ins only: loading an encoding module
# would cost more than the run.
sub repair_utf8_bytes {
    my ($bytes) = @_;
    my $text = '';
    while ($bytes =~ /\G((?:$UTF8_CHARACTER)*)($UTF8_MALFORMED)?/gc) {
        my ($valid, $malformed) = ($1, $2);
        last if $valid eq '' && !defined $malformed;
        utf8::decode($valid);
        $text .= $valid;
        $text .= "\x{FFFD}" if defined $malformed;
    }
    $text =~ s/$NOT_INTERCHANGEABLE/\x{FFFD}/g;
    utf8::upgrade($text);    # a character string even when it is all ASCII, as a decoder gives
    return $text;
}

# Text that is not all ASCII with U+FFFD for what strict UTF-8 cannot hold.
sub repair_utf8_text {
    my ($text) = @_;
    $text =~ s/$NOT_INTERCHANGEABLE/\x{FFFD}/g;
    return $text;
}

sub argument_integer {
    my ($text) = @_;
    return $text =~ /\A\s*([+-]?[0-9]+)/ ? 0 + $1 : 0;
}

# A plug-in file that cannot be read: its reason on standard error, the runner's on output.
sub unreadable_plugin {
    my ($path, $problem) = @_;
    print STDERR "$path: $problem\n";
    finish('error : plugin module load error.');
}

# The methods other than run_process: checks the method, then reads the request fields, loads
# the entry point and calls it with its arguments.
sub run_other_method {
    my ($method, @arguments) = @_;
    finish('error : plugin method load error.')
        unless $method =~ /\A(?:syntax_check|run_preference|run_callback)\z/;
    if ($method eq 'syntax_check') {
        print "syntax ok\n";
        return 0;
    }
    push @arguments, request_fields();
    my $count = @arguments;
    my $entry = load_entry_point(url_decode($arguments[0]), $method);
    if ($method eq 'run_preference') {
        finish('error : run_preference() argument error.') unless $count == 3;
        $entry->({path => argument_text($arguments[2])});
        return 0;
    }
    finish('error : run_callback() argument error.') unless $count == 8 || $count == 9;
    my %request = (
        candidate_string   => argument_text($arguments[2]),
        composition_string => argument_text($arguments[3]),
        proxy_name         => argument_text($arguments[4]),
        proxy_port         => argument_integer(argument_text($arguments[5])),
        proxy_username     => argument_text($arguments[6]),
        proxy_password     => argument_text($arguments[7]),
    );
    $request{path} = argument_text($arguments[8]) if $count == 9;
    $entry->(\%request);
    return 0;
}

# reftype before Perl 5.36.
sub old_reftype {
    require Scalar::Util;
    return Scalar::Util::reftype($_[0]);
}

# ---- the fork server --------------------------------------------------------------------------
#
#   perl RUNNER --serve
#
# A host keeps one warm interpreter per language and family: the runner is loaded once, and each
# call is a child forked from it that does what a runner process of its own does. Standard input
# and output are the host's private control channel, one line a message:
#
#   host:   IN OUT ERR FOLDER ARGUMENT...   a call: the host's descriptors that become the
#                                           child's standard streams, its URL-encoded working
#                                           folder and the runner's arguments
#   host:   reap PID                        the host is done with the child
#   server: ready                           once, when the runner is loaded
#   server: PID                             the call's child, or a negative errno value
#
# The server ends when the host closes the channel, and each child with its server.
sub serve {
    my $prctl = prctl_number();
    my $host   = getppid();
    my $server = $$;
    open(my $control_in,  '<&', \*STDIN)  or return 1;
    open(my $control_out, '>&', \*STDOUT) or return 1;
    # Nothing of the server may write to the channel or read from it by accident.
    open(STDIN,  '<', '/dev/null');
    open(STDOUT, '>', '/dev/null');
    # A child that ended is an answer here, not a signal that ends the server; each child takes
    # the default back.
    $SIG{PIPE} = 'IGNORE';
    my @context = ($prctl, $host, $server, $control_in, $control_out);
    syswrite($control_out, "ready\n");
    my $spare;
    while (my $line = <$control_in>) {
        my @words = split ' ', $line;
        if (@words == 2 && $words[0] eq 'reap') {
            waitpid($words[1], 0);
            next;
        }
        if (@words < 5) {
            syswrite($control_out, "-22\n");
            next;
        }
        my $answer = hand_over($spare || fork_spare(@context), $line);
        # A spare that ended before it took the call: once more, afresh.
        $answer = hand_over(fork_spare(@context), $line) if $answer eq '';
        syswrite($control_out, ($answer eq '' ? '-' . ($! + 0 || 5) : $answer) . "\n");
        # The next call's child is forked now, while this one runs, rather than when it comes.
        $spare = fork_spare(@context);
    }
    return 0;
}

# Forks the child for the next call: it prepares while it waits for the call. Returns its process
# id and the server's ends of the pipes to it, or undef.
sub fork_spare {
    my @context = @_;
    pipe(my $calls_in,   my $calls_out)   or return undef;
    pipe(my $replies_in, my $replies_out) or return undef;
    my $pid = fork();
    return undef unless defined $pid;
    if ($pid == 0) {
        close $calls_out;
        close $replies_in;
        serve_call(@context, $calls_in, $replies_out);
    }
    close $calls_in;
    close $replies_out;
    return [$pid, $calls_out, $replies_in];
}

# Gives the call to the spare child: its process id or a negative errno value, or '' when the
# spare had ended (or none could be forked).
sub hand_over {
    my ($spare, $line) = @_;
    return '' unless $spare;
    my ($pid, $calls, $replies) = @$spare;
    my $answer = '';
    sysread($replies, $answer, 64) if syswrite($calls, $line);
    close $calls;
    close $replies;
    $answer =~ s/\s+\z//;
    if ($answer eq '') {
        waitpid($pid, 0);
        return '';
    }
    return $answer eq '0' ? $pid : $answer;
}

# In the child: prepares, waits for its call, becomes the call's runner process and runs main();
# never returns.
sub serve_call {
    my ($prctl, $host, $server, $control_in, $control_out, $calls, $replies) = @_;
    syscall($prctl, 1, 9);    # PR_SET_PDEATHSIG: SIGKILL when the server ends
    abandon_call() if getppid() != $server;
    close $_ for $control_in, $control_out;
    warm_up();
    my $line = '';
    while ($line !~ /\n\z/) {
        # End of file: the server ended, or gave up on this child.
        sysread($calls, $line, 4096, length $line) or abandon_call();
    }
    close $calls;
    my @words = split ' ', $line;
    my @streams;
    my @modes = ('<', '>>', '>>');
    for my $index (0 .. 2) {
        open(my $stream, $modes[$index], "/proc/$host/fd/$words[$index]") or last;
        push @streams, $stream;
    }
    if (@streams < 3 || !setpgrp(0, 0)) {
        syswrite($replies, '-' . ($! + 0 || 5) . "\n");
        abandon_call();
    }
    # From here on the host may close its copies of the descriptors.
    syswrite($replies, "0\n");
    close $replies;
    $SIG{PIPE} = 'DEFAULT';
    open(STDIN,  '<&', $streams[0]) or abandon_call();
    open(STDOUT, '>&', $streams[1]) or abandon_call();
    open(STDERR, '>&', $streams[2]) or abandon_call();
    close $_ for @streams;
    chdir(url_decode($words[3])) or abandon_call();
    @ARGV = @words[4 .. $#words];
    exit main(@ARGV);
}

# Runs what a call runs, on a made-up plug-in and request, and throws the results away: the pages
# a call writes to are then the child's own before its call comes, instead of copied one by one
# while the host waits. Nothing of it is left where a plug-in could see it.
sub warm_up {
    local ($@, $!, $_);
    eval {
        my $entry = eval 'sub { my ($request) = @_; '
            . 'return { candidate => [ map { { hyoki => $request->{composition_string} . $_ } } '
            . '1 .. 3 ] } }' or die;
        my @texts = map { argument_text($_) } ('a', 'a', '', '0', '', '', '/');
        my %request = (composition_string => $texts[0], reading_string => $texts[1]);
        my $document = answer_document($entry->(\%request));
        utf8::encode($document);
        1;
    };
    return;
}

# The system call number of prctl. syscall.ph knows it everywhere, but loading it defines about a
# thousand subroutines in the server, and every child then copies the pages they live on: the
# common architectures' numbers are known here.
sub prctl_number {
    require Config;
    my %known = ('x86_64' => 157, 'aarch64' => 167, 'i386' => 172, 'i686' => 172);
    my ($machine) = split /-/, $Config::Config{archname};
    return $known{$machine} if exists $known{$machine};
    require 'syscall.ph';
    return SYS_prctl();
}

# Ends a child that could not become the call, without running anything of the server's.
sub abandon_call {
    require POSIX;
    POSIX::_exit(1);
}

1;
