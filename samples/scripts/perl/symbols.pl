# Sample direct plug-in: looks up symbols by their reading.
#
# The plug-in manager calls Ruvo_plugin::run_process with the request (a hash reference of
# character strings) and shows the candidates of the hash reference it returns. Each candidate
# has a comment; the last two carry an alternative: a text inserted in place of the title, and
# a web page to open.
package Ruvo_plugin;

use strict;
use warnings;
use utf8;
use Encode ();

# Reading -> [symbol, description, code point], in the order they are offered.
my %SYMBOLS = (
    'やじるし' => [
        ['→', '右向きの矢印',       'U+2192'],
        ['←', '左向きの矢印',       'U+2190'],
        ['⇒', 'ならば（論理記号）', 'U+21D2'],
    ],
    'ほし' => [['☆', '白い星', 'U+2606'], ['★', '黒い星', 'U+2605']],
    'まる' => [['○', '白い丸', 'U+25CB'], ['●', '黒い丸', 'U+25CF'], ['◎', '二重丸', 'U+25CE']],
);
my $SEARCH_PAGE            = 'https://www.example.com/search?q=';
my $SETTINGS_FILE          = 'settings.txt';
my $DEFAULT_MAX_CANDIDATES = 10;

sub percent_encode {
    my ($text) = @_;
    my $bytes = Encode::encode('UTF-8', $text);
    $bytes =~ s/([^A-Za-z0-9\-._~])/sprintf('%%%02X', ord $1)/ge;
    return $bytes;
}

# Paths are character strings; the file system wants bytes.
sub file_name {
    my ($path, $name) = @_;
    return Encode::encode('UTF-8', $path . $name);
}

# The limit from the settings file that run_preference writes.
sub max_candidates {
    my ($request) = @_;
    return $DEFAULT_MAX_CANDIDATES unless defined $request->{path};
    open my $settings, '<:encoding(UTF-8)', file_name($request->{path}, $SETTINGS_FILE)
      or return $DEFAULT_MAX_CANDIDATES;
    while (my $line = <$settings>) {
        return $1 if $line =~ /\Amax_candidates=([0-9]+)\s*\z/;
    }
    return $DEFAULT_MAX_CANDIDATES;
}

sub run_process {
    my ($request) = @_;
    my $reading = $request->{reading_string} ne '' ? $request->{reading_string}
                                                   : $request->{composition_string};
    my $symbols = $SYMBOLS{$reading} or return {};
    my @candidates =
      map { {hyoki => $_->[0], comment => "$_->[1]\\n$_->[2]", info => $_->[2]} } @$symbols;
    my ($first_symbol, undef, $first_code) = @{$symbols->[0]};
    push @candidates,
      { hyoki            => "$first_symbol の文字コード",
        comment          => "選ぶと $first_code を入力します",
        alternative_type => 'definite_string',
        alternative      => $first_code,
      },
      { hyoki             => "「$reading」を検索",
        comment           => 'ブラウザーで検索ページを開きます',
        alternative_type  => 'url_jump_string',
        alternative       => $SEARCH_PAGE . percent_encode($reading),
        alternative_alias => '検索ページを開く',
      };
    my $limit = max_candidates($request);
    splice @candidates, $limit if @candidates > $limit;
    return {candidate => \@candidates};
}

# Remembers the chosen candidate in the plug-in's folder.
sub run_callback {
    my ($request) = @_;
    return unless defined $request->{path};
    open my $out, '>:encoding(UTF-8)', file_name($request->{path}, 'last_choice.txt') or return;
    print $out "candidate=$request->{candidate_string}\n";
    print $out "composition=$request->{composition_string}\n";
    close $out;
}

# Writes the default settings for the user to edit, keeping settings already there.
sub run_preference {
    my ($request) = @_;
    my $settings = file_name($request->{path}, $SETTINGS_FILE);
    return if -e $settings;
    open my $out, '>:encoding(UTF-8)', $settings or return;
    print $out "max_candidates=$DEFAULT_MAX_CANDIDATES\n";
    close $out;
}

1;
