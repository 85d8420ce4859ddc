# Benchmark plug-in: three fixed candidates, nothing else.
package Ruvo_plugin;
use strict;
use warnings;

sub run_process {
    my ($request) = @_;
    return {candidate => [map { {hyoki => "$request->{composition_string}$_"} } 1 .. 3]};
}

1;
