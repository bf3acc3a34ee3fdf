#!/usr/bin/perl
# Spelling by real X input only: one click on a suggestion makes it the
# replacement, one Ctrl-Z brings the word back, Replace with nothing
# chosen keeps the word, Cancel and Escape end the walk, and the personal
# word lists the speller writes are the user's alone.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use XInput;

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
$ENV{LANG} = 'en_US.UTF-8';    # the speller's language comes from the locale
delete @ENV{qw(LC_ALL LC_MESSAGES LANGUAGE)};
umask 022;                     # as most users have it

my $pid = start_diary($ROOT, $log);
my $main = window_named('^Noctilog$');
ok($main, 'the window appears') or diag(`cat $log`);
settle();
begin_diary($main, 'A', 'grey heron');
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'End');
xdo('type', '--delay', '20', 'n hosue by the qzxwvk sea zzyqx');

# Edit menu: Undo, Cut, Copy, Paste, New Dream, Check Spelling.
sub check_spelling {
    xdo('mousemove', '--window', $main, 57, 12, 'click', '1');
    settle();
    xdo('key', ('Down') x 5, 'Return');
}

# The next spelling question (a dialog other than the last one): its id
# and height, once it shows.
my $last_dialog = '';
sub next_question {
    for (1 .. 150) {
        my ($id) = grep { length && $_ ne $last_dialog }
            split /\n/, `xdotool search --onlyvisible --name '^Correct word\$' 2>/dev/null`;
        if ($id) {
            $last_dialog = $id;
            settle();
            return ($id, (window_geometry($id))[3]);
        }
        select undef, undef, undef, 0.1;
    }
    return;
}

# The dialog's buttons sit in a row along its foot.
my %button_x = (Replace => 118, 'Add to dictionary' => 225, Cancel => 330);
sub press {
    my ($id, $height, $button) = @_;
    xdo('mousemove', '--window', $id, $button_x{$button}, $height - 24, 'click', '1');
}

sub no_more_questions { window_gone('^Correct word$') && !window_named_within('^Correct word$', 10) }

check_spelling();
my ($dialog, $height) = next_question();
ok($dialog, 'Check Spelling asks about the first unknown word');
# The suggestions for "hosue": House, house, ...; one click on the second
# (the list is the tallest window in the dialog that holds no other,
# eight rows high).
my @inner = XInput::_inner_windows($dialog);
my $holds = sub {
    my ($o, $i) = @_;
    return $i != $o && $i->[0] >= $o->[0] && $i->[1] >= $o->[1]
        && $i->[0] + $i->[2] <= $o->[0] + $o->[2] && $i->[1] + $i->[3] <= $o->[1] + $o->[3];
};
my ($list) = sort { $b->[3] <=> $a->[3] } grep { my $o = $_; !grep { $holds->($o, $_) } @inner } @inner;
xdo('mousemove', $list->[0] + 30, int($list->[1] + 1.5 * $list->[3] / 8), 'click', '1');
settle();
press($dialog, $height, 'Replace');
ok((($dialog, $height) = next_question()), 'the walk goes on to the next word');
press($dialog, $height, 'Cancel');
ok(no_more_questions(), 'Cancel ends the walk: the word after it is not asked about');
like(shown_text($main), qr/^An house by the qzxwvk sea zzyqx\s*\z/, 'one click chose the suggestion');

xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+z');
settle();
like(shown_text($main), qr/^An hosue by the qzxwvk sea zzyqx\s*\z/, 'one Ctrl-Z brings the word back');

check_spelling();
($dialog, $height) = next_question();
press($dialog, $height, 'Replace');
ok((($dialog, $height) = next_question()), 'Replace with nothing chosen moves on');
press($dialog, $height, 'Add to dictionary');
ok(next_question(), 'the last word is asked about');
xdo('key', 'Escape');
ok(no_more_questions(), 'Escape ends the walk');
like(shown_text($main), qr/^An hosue by the qzxwvk sea zzyqx\s*\z/, 'and the word was kept: nothing is deleted');

for my $list ('.aspell.en.pws', '.aspell.en.prepl') {
    ok(-e "$home/$list", "$list is written");
    is(sprintf('%04o', (stat "$home/$list")[2] & 07777), '0600', "$list is readable by the user alone");
}

# A list that exists is not loosened by a later save.
chmod 0600, "$home/.aspell.en.pws";
check_spelling();
($dialog, $height) = next_question();
press($dialog, $height, 'Add to dictionary');
ok(next_question(), 'another word added, the walk goes on');
xdo('key', 'Escape');
ok(no_more_questions(), 'and the walk ended');
is(sprintf('%04o', (stat "$home/.aspell.en.pws")[2] & 07777), '0600', 'the list stays the user\'s alone');

ok(save_as_typed("$home/spelt.db"), 'saved');
is(quit_diary($main, $pid), 0, 'quit') or diag(`cat $log`);
done_testing;
