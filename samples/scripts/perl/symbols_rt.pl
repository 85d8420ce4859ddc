# Sample RT plug-in: explains the symbols of a reading as one XHTML text.
#
# The plug-in manager calls Ruvo_plugin::run_process with the request (a hash reference of
# character strings) and shows the content_xhtml text of the hash reference it returns.
package Ruvo_plugin;

use strict;
use warnings;
use utf8;
use Encode ();

my %SYMBOLS = (
    'やじるし' => [
        ['→', '右向きの矢印',       'U+2192'],
        ['←', '左向きの矢印',       'U+2190'],
        ['⇒', 'ならば（論理記号）', 'U+21D2'],
    ],
    'ほし' => [['☆', '白い星', 'U+2606'], ['★', '黒い星', 'U+2605']],
    'まる' => [['○', '白い丸', 'U+25CB'], ['●', '黒い丸', 'U+25CF'], ['◎', '二重丸', 'U+25CE']],
);
my $SETTINGS_FILE = 'settings.txt';
my %ENTITY = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', '"' => '&quot;', "'" => '&#x27;');

sub escape_html {
    my ($text) = @_;
    $text =~ s/([&<>"'])/$ENTITY{$1}/g;
    return $text;
}

sub run_process {
    my ($request) = @_;
    my $reading = $request->{reading_string} ne '' ? $request->{reading_string}
                                                   : $request->{composition_string};
    my $symbols = $SYMBOLS{$reading} or return {};
    my $items = join '',
      map { '<li>' . escape_html($_->[0]) . ' ' . escape_html($_->[1]) . " ($_->[2])</li>" }
      @$symbols;
    return {content_xhtml => '<div class="symbols"><h1>' . escape_html($reading)
          . "</h1><ul>$items</ul></div>"};
}

# Writes the default settings for the user to edit, keeping settings already there.
sub run_preference {
    my ($request) = @_;
    my $settings = Encode::encode('UTF-8', $request->{path} . $SETTINGS_FILE);
    return if -e $settings;
    open my $out, '>:encoding(UTF-8)', $settings or return;
    print $out "style=list\n";
    close $out;
}

1;
