# Documentation stripping keeps every code line on its original number.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../../lib";
use KYX::Filter::PodStrip;
use File::Temp qw(tempdir);

sub strip {
    my ($text, $file) = @_;
    KYX::Filter::PodStrip->new->apply(\$text, $file);
    return $text;
}

# Each case: source, then for every marked line ("# L<n>") the check that
# perl reports it as line n after stripping.
my @cases = (
    ['block in the middle',
     "package A;\n\n=head1 NAME\n\nA - x\n\n=cut\n\nmy \$x = __LINE__; # L9\n"],
    ['block at the very start',
     "=pod\n\ntext\n\n=cut\nmy \$x = __LINE__; # L6\n"],
    ['several blocks and =cut with trailing text',
     "my \$a = __LINE__; # L1\n=item one\n\n=cut here\nmy \$b = __LINE__; # L5\n=over 4\n\n=back\n\n=cut\n\nmy \$c = __LINE__; # L12\n"],
    ['unterminated block runs to the end',
     "my \$a = __LINE__; # L1\n=head2 tail\nno code here\n"],
    ['CRLF line ends',
     "my \$a = __LINE__; # L1\r\n=pod\r\nx\r\n=cut\r\nmy \$b = __LINE__; # L5\r\n"],
    ['=encoding with a hyphenated value opens a block',
     "=encoding UTF-8\n\n=head1 NAME\n\n=cut\n\nmy \$a = __LINE__; # L7\n"],
    ['any =word opens a block, and =cutting does not close it',
     "=method go\n\n=cutting\n=cut\nmy \$a = __LINE__; # L5\n"],
    ['a stray =cut opens a block that runs to the next =cut',
     "my \$a = __LINE__; # L1\n=cut\nmy \$gone = 1;\n=cut\nmy \$b = __LINE__; # L5\n"],
    ['here-documents keep their =word lines',
     "my \$t = <<\"EOT\" . <<~'X';\n=head1 T\n=cut\nEOT\n  =pod\n  X\n=pod\n\n=cut\nmy \$a = __LINE__; # L10\n"],
    ['pod after __END__ goes',
     "my \$a = __LINE__; # L1\n__END__\n=head1 X\n\n=cut\n"],
);

for my $case (@cases) {
    my ($label, $source) = @$case;
    my $out = strip($source, 'Case.pm');
    (my $outside_heredocs = $out) =~ s/<<.*?^\s*X\n//ms;
    unlike($outside_heredocs, qr/^=[A-Za-z]/m, "$label: no documentation left");
    like($out, qr/\A#line 1 "Case\.pm"\n/, "$label: first line names the file");
    my @expect = $source =~ /# L(\d+)/g;
    my @got;
    {
        no strict 'vars';
        my $code = $out;
        $code =~ s/my \$(\w) = __LINE__; # L\d+/push \@got, [__LINE__, __FILE__];/g;
        eval "$code; 1" or die "$label: $@";
    }
    is_deeply([map { $_->[0] } @got], \@expect, "$label: lines keep their numbers");
    is($got[0][1], 'Case.pm', "$label: file name kept");
}

# The "#!" line stays first and the directive after it says line 2.
is(strip("#!/usr/bin/perl -w\n=pod\n\n=cut\nprint 1;\n", 'x.pl'),
   qq{#!/usr/bin/perl -w\n#line 2 "x.pl"\n#line 5\nprint 1;\n}, '#! stays first');

# The data section is left untouched, documentation-looking text included.
my $with_data = strip("1;\n__DATA__\n=pod\nkept\n=cut\n", 'D.pm');
like($with_data, qr/__DATA__\n=pod\nkept\n=cut\n\z/, '__DATA__ section untouched');

# Where perl may read a "=word" line as code or as part of a string, the
# text stays whole: stripping must never change what the code means.
for my $source ("my \$s = \"a\n=head1 in a string\n\";\n=pod\n\n=cut\n1;\n",
                "my \@a = (1,\n=pod\n=cut\n2);\n",
                "format STDOUT =\n=item\n.\n=pod\n=cut\n1;\n") {
    is(strip($source), $source, "left whole: " . (split /\n/, $source)[0]);
}

# Without a file name no directive is added in front.
is(strip("1;\n"), "1;\n", 'no file name, no #line 1');

# A real module: an error on line N of the stripped file reports line N of
# the original file.
my $dir = tempdir(CLEANUP => 1);
my $module = "package Faulty;\n\n=head1 NAME\n\nFaulty\n\n=head1 METHODS\n\n=over\n\n=item boom\n\n=back\n\n=cut\n\nsub boom {\n    die 'exploded';\n}\n1;\n";
my $stripped = $module;
KYX::Filter::PodStrip->new->apply(\$stripped, '/orig/Faulty.pm');
open my $fh, '>', "$dir/Faulty.pm" or die $!;
print {$fh} $stripped;
close $fh;
unshift @INC, $dir;
require Faulty;
eval { Faulty::boom() };
like($@, qr{exploded at /orig/Faulty\.pm line 18\.}, 'error reports the original file and line');
ok(length($stripped) < length($module), 'documentation really removed');

done_testing;
