#!/usr/bin/perl
# Runs one entry point of a Perl script plug-in of the RT family and prints the answer of
# run_process as a content document on standard output.
#
#   perl rt_runner.pl PLUGIN METHOD < ARGUMENT LINES
#
# The request fields (every argument after METHOD) come on standard input, one a line, so
# that no other user sees them on a command line. Every argument is URL-encoded UTF-8.
# Errors the runner detects are printed on standard output: the host then fails to read a
# document and keeps the text for the script's author.

package Ruvo_script_runner;    # keeps the runner's names apart from the plug-in's

use strict;
# No "use warnings": loading warnings.pm costs more than the rest of the runner, and a plug-in
# that does not ask for it should not pay for it. The runner is kept clean under perl -w.

my $XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" ?>';
my %ENTITY = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', "'" => '&apos;', '"' => '&quot;');

# The patterns of strict UTF-8, compiled on first use (compile_utf8_patterns): a call whose
# texts are all ASCII never needs them, and compiling them costs more than such a call's work.
# Well-formed UTF-8 of one Unicode scalar value, in its shortest form.
my $UTF8_CHARACTER_SOURCE = '[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]
    |[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}
    |[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2}';
# What one replacement character stands for in malformed input: a lead byte with as many of the
# continuation bytes it announces as follow it, or one stray byte.
my $UTF8_MALFORMED_SOURCE = '[\xC0-\xDF][\x80-\xBF]?|[\xE0-\xEF][\x80-\xBF]{0,2}
    |[\xF0-\xF7][\x80-\xBF]{0,3}|[\xF8-\xFB][\x80-\xBF]{0,4}|[\xFC\xFD][\x80-\xBF]{0,5}
    |\xFE[\x80-\xBF]{0,6}|\xFF[\x80-\xBF]{0,12}|[\x80-\xBF]';
my ($UTF8_CHARACTER, $UTF8_MALFORMED, $NOT_INTERCHANGEABLE);

sub compile_utf8_patterns {
    return if defined $NOT_INTERCHANGEABLE;
    $UTF8_CHARACTER = qr/$UTF8_CHARACTER_SOURCE/x;
    $UTF8_MALFORMED = qr/$UTF8_MALFORMED_SOURCE/x;
    # Code points strict UTF-8 refuses: surrogates, noncharacters and those past U+10FFFF.
    my $plane_ends = join '', map { sprintf '\x{%XFFFE}\x{%XFFFF}', $_, $_ } 0 .. 16;
    $NOT_INTERCHANGEABLE = qr/[^\x{0}-\x{D7FF}\x{E000}-\x{FDCF}\x{FDF0}-\x{10FFFF}]|[$plane_ends]/;
    return;
}

sub finish {
    my ($text) = @_;
    print $text, "\n";
    exit 1;
}

sub url_decode {
    my ($text) = @_;
    $text =~ tr/+/ /;
    $text =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    return $text;
}

# Bytes read as strict UTF-8; each malformed piece and each code point strict UTF-8 refuses
# becomes U+FFFD. Built-ins only: loading an encoding module would cost more than the run.
sub decode_utf8_text {
    my ($bytes) = @_;
    if ($bytes !~ /[\x80-\xFF]/) {
        my $text = $bytes;    # ASCII is well-formed and holds nothing strict UTF-8 refuses
        utf8::upgrade($text);
        return $text;
    }
    compile_utf8_patterns();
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

# Text as strict UTF-8 bytes, with U+FFFD for what strict UTF-8 cannot hold.
sub encode_utf8_text {
    my ($text) = @_;
    if ($text =~ /[^\x00-\x7F]/) {
        compile_utf8_patterns();
        $text =~ s/$NOT_INTERCHANGEABLE/\x{FFFD}/g;
    }
    utf8::encode($text);
    return $text;
}

# Arguments arrive as URL-encoded UTF-8; malformed bytes become U+FFFD.
sub argument_text {
    my ($argument) = @_;
    return decode_utf8_text(url_decode($argument));
}

sub argument_integer {
    my ($text) = @_;
    return $text =~ /\A\s*([+-]?[0-9]+)/ ? 0 + $1 : 0;
}

# The request fields after the method, one a line on standard input.
sub read_request_arguments {
    binmode STDIN;
    local $/;
    my $data = <STDIN>;
    return () unless defined $data && length $data;
    my @words = split /\n/, $data, -1;
    pop @words if $words[-1] eq '';
    return @words;
}

# The kind of data a reference points to, blessed or not. Perl 5.36 has this built in; older
# ones take it from Scalar::Util.
sub reftype_of {
    my ($value) = @_;
    # The built-in is marked experimental: all warnings off here, as "no warnings" would do,
    # without loading warnings.pm.
    BEGIN { ${^WARNING_BITS} = "\0" x 32 }
    return builtin::reftype($value) if defined &builtin::reftype;
    require Scalar::Util;
    return Scalar::Util::reftype($value);
}

sub is_hash {
    my ($value) = @_;
    return (reftype_of($value) // '') eq 'HASH';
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

sub escape_text {
    my ($text, $lenient) = @_;
    $text =~ s/([&<>'"])/$ENTITY{$1}/g;
    if ($lenient) {
        $text =~ tr/\x00-\x08\x0B\x0C\x0E-\x1F\x7F/ /;
    } else {
        $text =~ tr/\x00-\x1F\x7F/ /;
    }
    return $text;
}

# Cut to the limit (undef: none), then escape; the limit counts characters of the raw text.
sub convert {
    my ($value, $limit, $lenient) = @_;
    my $text = plain_text($value);
    $text = substr($text, 0, $limit) if defined $limit && length($text) > $limit;
    return escape_text($text, $lenient);
}

sub content_document {
    my ($result) = @_;
    my $document = "$XML_DECLARATION\n\n<item type=\"script_content\">\n";
    if (is_hash($result) && defined $result->{content_xhtml}) {
        $document .= "\t<content>" . convert($result->{content_xhtml}, 10240, 1) . "</content>\n";
    }
    return $document . "</item>\n";
}

# Loads the plug-in file and returns the entry point's code; prints the error and ends when
# either is missing.
sub load_entry_point {
    my ($path, $method) = @_;
    # "do" searches @INC for a bare relative name; the plug-in is meant relative to here.
    my $file = $path =~ m{\A\.{0,2}/} ? $path : "./$path";
    my $problem = -d $file ? 'is a folder' : open(my $handle, '<', $file) ? undef : "$!";
    if (defined $problem) {
        print STDERR "$path: $problem\n";
        finish('error : plugin module load error.');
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
    my $entry = do {
        no strict 'refs';
        defined &{"Ruvo_plugin::$method"} ? \&{"Ruvo_plugin::$method"} : undef;
    };
    finish("error : plugin method [$method] not found.") unless $entry;
    return $entry;
}

sub main {
    my @arguments = @_;
    my $count     = @arguments;
    finish('error : argument error.') if $count < 2;
    my $method = argument_text($arguments[1]);
    my %known  = map { $_ => 1 } qw(run_process syntax_check run_preference run_callback);
    finish('error : plugin method load error.') unless $known{$method};
    if ($method eq 'syntax_check') {
        print "syntax ok\n";
        return 0;
    }
    push @arguments, read_request_arguments();
    $count = @arguments;

    # The plug-in path stays in bytes: it names a file, whatever its encoding.
    my $entry = load_entry_point(url_decode($arguments[0]), $method);

    if ($method eq 'run_process') {
        finish('error : run_process() argument error.') unless $count == 8 || $count == 9;
        my %request = (
            composition_string => argument_text($arguments[2]),
            reading_string     => argument_text($arguments[3]),
            proxy_name         => argument_text($arguments[4]),
            proxy_port         => argument_integer(argument_text($arguments[5])),
            proxy_username     => argument_text($arguments[6]),
            proxy_password     => argument_text($arguments[7]),
        );
        $request{path} = argument_text($arguments[8]) if $count == 9;
        my $result = $entry->(\%request);
        binmode STDOUT;
        print encode_utf8_text(content_document($result));
    } elsif ($method eq 'run_preference') {
        finish('error : run_preference() argument error.') unless $count == 3;
        $entry->({path => argument_text($arguments[2])});
    } else {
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
    }
    return 0;
}

exit main(@ARGV);
