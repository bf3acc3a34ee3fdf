package Noctilog::Dump::SetMap;
# A map of sets read from a dump text, kept as the text it was read from
# until a set is touched. The word index of a ten-year diary holds more
# than half a million dates; making a hash of each at every open costs
# more than decrypting and inflating the whole file, while a search
# touches a handful of words. So the reader only checks that each set is
# written exactly in the writer's layout (Noctilog::Dump) and notes where
# it stands; a set becomes a hash the first time it is fetched, and a set
# never fetched, or fetched but holding the same members, is written back
# by copying its lines (so the text stays while the map lives).
#
# A hash tied to this class behaves as a plain map: keys, exists, delete,
# assignment and each all work, and values fetched are plain hashes.
use strict;
use warnings;

# TIEHASH($class, $text_ref, \%loaded, \%lazy, $column)
#   $text_ref  the text the sets stand in, kept alive while any set is lazy
#   %loaded    key => value, ready
#   %lazy      key => [pair_from, pair_length, lines_from, count, pad, width]:
#              the pair "PAD'key' => {...}" as written, and its lines of
#              "\n" . PAD2 . "'" . KEY(width) . "' => 1," (the last one
#              without the comma) starting at lines_from
#   $column    the column of the map's opening bracket, which the pairs'
#              layout follows
# TIEHASH($class, $other) makes a copy of another such map (the sets
# already made are shared, as a copy of a plain map shares them).
sub TIEHASH {
    my ($class, @args) = @_;
    if (ref $args[0] eq $class) {
        my $other = $args[0];
        return bless { %$other, loaded => { %{ $other->{loaded} } }, lazy => { %{ $other->{lazy} } },
                       made_at => { %{ $other->{made_at} || {} } } }, $class;
    }
    my ($text, $loaded, $lazy, $column) = @args;
    return bless { text => $text, loaded => $loaded // {}, lazy => $lazy // {},
                   column => $column // 0 }, $class;
}

sub FETCH {
    my ($self, $key) = @_;
    my $loaded = $self->{loaded};
    return $loaded->{$key} if exists $loaded->{$key};
    my $at = delete $self->{lazy}{$key} or return undef;
    my @keys = $self->_keys_at($at);
    my $count = @keys;
    my %set;
    keys(%set) = $count;
    @set{@keys} = (1) x $count;
    # Where it was read, and its members in the order the new hash gives
    # them: a hash not changed since gives them in that order again, and
    # is written back as its text. (Members holding a NUL could join to
    # the same line in two ways; such a set is always written anew.)
    my $order = join "\0", keys %set;
    $self->{made_at}{$key} = [$at, $order] if ($order =~ tr/\0//) == $count - 1;
    return $loaded->{$key} = \%set;
}

# The keys of a set as written, read in one pass from their place in the
# text itself: a copy of the lines first would be fresh memory, which on a
# large heap costs more than reading them.
sub _keys_at {
    my ($self, $at) = @_;
    my ($from, $count, $pad, $width) = @$at[2 .. 5];
    return unpack "x$from (x@{[$pad + 2]} a$width x7)$count", ${ $self->{text} };
}

sub STORE {
    my ($self, $key, $value) = @_;
    delete $self->{lazy}{$key};
    delete $self->{made_at}{$key};
    $self->{loaded}{$key} = $value;
    $self->_drop_text_unused;
}

sub EXISTS { exists $_[0]{loaded}{$_[1]} || exists $_[0]{lazy}{$_[1]} }

sub DELETE {
    my ($self, $key) = @_;
    return undef unless $self->EXISTS($key);
    my $value = $self->FETCH($key);
    delete $self->{loaded}{$key};
    delete $self->{made_at}{$key};
    $self->_drop_text_unused;
    return $value;
}

sub CLEAR {
    my ($self) = @_;
    %{ $self->{loaded} } = ();
    %{ $self->{lazy} } = ();
    delete $self->{made_at};
    $self->_drop_text;
}

sub FIRSTKEY {
    my ($self) = @_;
    $self->{keys} = [keys %{ $self->{loaded} }, keys %{ $self->{lazy} }];
    return shift @{ $self->{keys} };
}

sub NEXTKEY { shift @{ $_[0]{keys} } }

sub SCALAR { scalar(keys %{ $_[0]{loaded} }) + scalar(keys %{ $_[0]{lazy} }) }

sub _drop_text { $_[0]{text} = \'' }

# The text goes once no set is left to be written from it.
sub _drop_text_unused {
    my ($self) = @_;
    $self->_drop_text unless %{ $self->{lazy} } || %{ $self->{made_at} || {} };
}

# The values made so far (key => value); every other value is a set as
# read.
sub loaded { $_[0]{loaded} }

# The members (keys) of the set under $key, without making it: a look over
# every set (the glance's yearly words) would otherwise make them all.
sub members {
    my ($self, $key) = @_;
    my $at = $self->{lazy}{$key};
    return $self->_keys_at($at) if $at;
    my $set = $self->{loaded}{$key};
    return ref $set eq 'HASH' ? keys %$set : ();
}

# key => number of members, for the sets not made yet that hold at least
# $least members.
sub unmade_sizes {
    my ($self, $least) = @_;
    my $lazy = $self->{lazy};
    return { map { $lazy->{$_}[3] >= ($least // 0) ? ($_ => $lazy->{$_}[3]) : () } keys %$lazy };
}

# Every pair in key order, as written for a map whose opening bracket
# stands at $column: a set not made yet, or made but holding just what it
# was read with, as the text it was read from; any other value as
# $write->($key, $value) gives it. Read at another column, every set is
# made first and written anew.
sub pairs_in_order {
    my ($self, $column, $write) = @_;
    my ($lazy, $loaded) = @$self{qw(lazy loaded)};
    my $made_at = $column == $self->{column} ? $self->{made_at} || {} : {};
    $self->FETCH($_) for $column == $self->{column} ? () : keys %$lazy;
    my $text = $self->{text};
    return map {
        my $at = $lazy->{$_} // _as_read($loaded->{$_}, $made_at->{$_});
        $at ? substr($$text, $at->[0], $at->[1]) : $write->($_, $loaded->{$_})
    } sort keys(%$lazy), keys(%$loaded);
}

# The place in the text of a set made from it that holds just the members
# it was read with, every value still 1; nothing for a set changed since.
sub _as_read {
    my ($set, $made) = @_;
    my ($at, $order) = @{ $made || return };
    my $count = $at->[3];
    return unless ref $set eq 'HASH' && keys(%$set) == $count && join("\0", keys %$set) eq $order;
    return $at if do { no warnings 'uninitialized'; "\0" . join("\0", values %$set) eq "\x{0}1" x $count };
    return;
}

1;
