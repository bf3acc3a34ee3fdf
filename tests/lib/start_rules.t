#!/usr/bin/perl
# The start-up rules table shared with the launcher
# (native/tests/start_rules_test.cpp), run against KYX::SetupTemp.
use strict;
use warnings;
use FindBin;
use File::Temp ();
use Digest::SHA ();
use Test::More;
use KYX::Contract qw(cache_block close_region);
no warnings "once";

require KYX::SetupTemp;

my $table = "$FindBin::Bin/../native/start-rules.txt";
open my $fh, '<', $table or die "$table: $!";
my @rows = map { chomp; [split / \| /] } grep { !/\A(#|\s*\z)/ } <$fh>;
close $fh;

# "''" is the empty string, "-" none, \xHH a byte.
sub decode {
    my ($field) = @_;
    return undef if $field eq '-';
    return '' if $field eq "''";
    $field =~ s/\\x([0-9a-fA-F]{2})/chr hex $1/ge;
    return $field;
}

sub trailer { return close_region(cache_block($_[0])) }

my @user_rows = grep { $_->[0] eq 'user' } @rows;
my @dir_rows = grep { $_->[0] eq 'dir' } @rows;
ok @user_rows && @dir_rows, 'the table has cases of both kinds';

for my $row (@user_rows) {
    my ($login, $user, $username) = map { decode($_) } split / /, $row->[1];
    is KYX::SetupTemp::_user_name_from($login, $user, $username), decode($row->[2]), "user name: $row->[1]";
}

my $user = KYX::SetupTemp::_find_username();
for my $row (@dir_rows) {
    my (undef, $vars, $trailer, $expected, $clean) = @$row;
    my ($one, $two, $area, $elsewhere) = map { File::Temp->newdir('kyx-rules-XXXXXX', TMPDIR => 1) } 1 .. 4;
    my $planted = "$area/planted";
    mkdir $planted, 0700;
    symlink "$elsewhere", "$planted/kyx-$user" or die $!;
    open my $f, '>', "$area/file" or die $!; close $f;
    my $expand = sub {
        my ($s) = @_;
        $s =~ s/\@missing/$area\/missing/g;
        $s =~ s/\@file/$area\/file/g;
        $s =~ s/\@planted/$planted/g;
        $s =~ s/\@1/$one/g;
        $s =~ s/\@2/$two/g;
        return $s;
    };
    my $prog = "$area/prog";
    open my $p, '>:raw', $prog or die $!;
    print {$p} "program bytes\n", $trailer eq '-' ? '' : trailer(decode($trailer));
    close $p;

    local %ENV = (PATH => $ENV{PATH}, KYX_PROGNAME => $prog, map { split /=/, $expand->($_), 2 } split / /, $vars);
    undef $KYX::SetupTemp::KYXTemp;
    $KYX::SetupProgname::Progname = undef;
    KYX::SetupTemp::set_kyx_temp_env();

    my $want = $expand->($expected);
    my $digest = Digest::SHA->new(1)->addfile($prog)->hexdigest;
    $want =~ s/<user>/$user/g;
    $want =~ s/<digest>/$digest/g;
    $want =~ s/<pid>/$$/g;
    is $ENV{KYX_TEMP}, $want, "directory: $vars | $trailer";
    is $ENV{KYX_CLEAN} // '-', $clean, "clean mode, KYX_CLEAN \"1\" or absent: $vars";
    ok -d $want, "made: $vars";
}

done_testing;
