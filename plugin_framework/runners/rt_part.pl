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

#@ruvo-runner-part
sub answer_document {
    my ($result) = @_;
    my $document = "$XML_DECLARATION\n\n<item type=\"script_content\">\n";
    if (refers_to($result, 'HASH') && defined $result->{content_xhtml}) {
        # Cut to 10240 characters of the raw text, then escaped; tabs and line breaks stay.
        my $content = substr(plain_text($result->{content_xhtml}), 0, 10240);
        $content =~ s/([&<>'"])/$ENTITY{$1}/g;
        $content =~ tr/\x00-\x08\x0B\x0C\x0E-\x1F\x7F/ /;
        $document .= "\t<content>$content</content>\n";
    }
    return $document . "</item>\n";
}

# Loads the plug-in file and returns the entry point's code; prints the error and ends when
#@ruvo-runner-part
