package ArgumentCases;
# The shared table of argument vectors (tests/native/argument-cases.txt).
use strict;
use warnings;
use Exporter 'import';
use File::Basename 'dirname';

our @EXPORT = qw(argument_cases);

sub decode {
    my ($field) = @_;
    return '' if $field eq "''";
    $field =~ s/\\x([0-9a-fA-F]{2})/chr hex $1/ge;
    return $field;
}

# ([label, [arguments...]], ...), arguments as bytes (UTF-8 where not ASCII).
sub argument_cases {
    my $file = dirname(__FILE__) . '/../argument-cases.txt';
    open my $fh, '<:raw', $file or die "$file: $!";
    my @cases;
    while (my $line = <$fh>) {
        chomp $line;
        next if $line =~ /\A\s*(#|\z)/;
        my ($label, @fields) = split / \| /, $line, -1;
        push @cases, [$label, [map { decode($_) } @fields]];
    }
    die "$file holds no cases\n" unless @cases;
    return @cases;
}

1;
