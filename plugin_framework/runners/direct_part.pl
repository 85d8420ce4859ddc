#!/usr/bin/perl
# Runs one entry point of a Perl script plug-in of the direct family and prints the answer of
# run_process as a candidate document on standard output.
#
#   perl direct_runner.pl PLUGIN METHOD < ARGUMENT LINES
#
# The request fields (every argument after METHOD) come on standard input, one a line, so
# that no other user sees them on a command line. Every argument is URL-encoded UTF-8.
# Errors the runner detects are printed on standard output: the host then fails to read a
# document and keeps the text for the script's author.

#@ruvo-runner-part
my $MAX_CANDIDATES  = 100;
my @OPTIONAL_FIELDS = qw(comment comment_xhtml alternative_type alternative_alias info alternative);

sub candidate_item {
    my ($entry) = @_;
    # The limit counts characters of the raw text.
    my $title = escape_text(substr(plain_text($entry->{hyoki}), 0, 100));
    return '' if $title eq '';
    # Most candidates are a title alone; the other fields take the rare code.
    return "\t<item type=\"script_candidate\">\n\t\t<title>$title</title>\n\t</item>\n"
        unless grep { defined $entry->{$_} } @OPTIONAL_FIELDS;
    load_rare_code();
    return candidate_item_with_details($entry, $title);
}

sub answer_document {
    my ($result) = @_;
    my $items = '';
    my $list  = refers_to($result, 'HASH') ? $result->{candidate} : undef;
    if (refers_to($list, 'ARRAY')) {
        my $count = @$list < $MAX_CANDIDATES ? scalar(@$list) : $MAX_CANDIDATES;
        for my $index (0 .. $count - 1) {
            my $entry = $list->[$index];
            $items .= candidate_item($entry) if refers_to($entry, 'HASH');
        }
    }
    return "$XML_DECLARATION\n\n<itemlist>\n$items</itemlist>\n";
}

#@ruvo-runner-part
my $XHTML_START     = '<html xmlns="http://www.w3.org/1999/xhtml">';
my $XHTML_META = '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />';
my $MAX_JUMP_LENGTH = 512;

# The comment as an XHTML document of its own, written as escaped text: its markup is escaped
# once, the notation and the comment a second time.
# Cut to the limit (undef: none), then escape; the limit counts characters of the raw text.
# Lenient escaping keeps tabs and line breaks.
sub convert {
    my ($value, $limit, $lenient) = @_;
    my $text = plain_text($value);
    $text = substr($text, 0, $limit) if defined $limit;
    return escape_text($text) unless $lenient;
    $text =~ s/([&<>'"])/$ENTITY{$1}/g;
    $text =~ tr/\x00-\x08\x0B\x0C\x0E-\x1F\x7F/ /;
    return $text;
}

sub comment_document {
    my ($title, $comment) = @_;
    (my $body = $comment) =~ s/\\n/<br \/>/g;
    my @pieces = ($XML_DECLARATION, $XHTML_START, '<head>', $XHTML_META, '</head>', '<body>',
        '<h2>', $title, '</h2>', $body, '</body></html>');
    return join '', map { escape_text($_) } @pieces;
}

# A candidate item whose entry has more than a title.
sub candidate_item_with_details {
    my ($entry, $title) = @_;
    my $comment          = convert($entry->{comment},       1024,  1);
    my $comment_xhtml    = convert($entry->{comment_xhtml}, 10240, 1);
    my $alternative_type = convert($entry->{alternative_type}, undef, 0);
    my $alias            = convert($entry->{alternative_alias}, undef, 0);
    my $info             = convert($entry->{info}, 64, 0);

    # A jump target that does not fit is useless cut, so it is dropped instead.
    my $raw_alternative = plain_text($entry->{alternative});
    my $alternative     = '';
    if ($alternative_type ne 'url_jump_string' || length($raw_alternative) <= $MAX_JUMP_LENGTH) {
        $alternative = convert($raw_alternative, $MAX_JUMP_LENGTH, $alias ne '');
    }

    my $xml = "\t<item type=\"script_candidate\">\n\t\t<title>$title</title>\n";
    if ($comment_xhtml ne '') {
        $xml .= "\t\t<comment>$comment_xhtml</comment>\n";
    } elsif ($comment ne '') {
        $xml .= "\t\t<comment>" . comment_document($title, $comment) . "</comment>\n";
    }
    if ($alternative ne ''
        && ($alternative_type eq 'definite_string' || $alternative_type eq 'url_jump_string'))
    {
        $xml .= "\t\t<alternative type=\"$alternative_type\">$alternative</alternative>\n";
    }
    $xml .= "\t\t<alternative_alias>$alias</alternative_alias>\n" if $alias ne '';
    $xml .= "\t\t<info>$info</info>\n"                            if $info ne '';
    return $xml . "\t</item>\n";
}

