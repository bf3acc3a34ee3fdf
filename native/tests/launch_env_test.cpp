#include "launch_env.h"

#include <cstring>

#include "env_store.h"
#include "test_support.h"

using Strings = std::vector<std::string>;

class LaunchEnv : public EnvTest {};

TEST_F(LaunchEnv, ResetRemovesInheritedVariablesAndKeepsTheRest) {
    use_env({"PERL5LIB=/x", "perllib=/y", "PERL5OPT=-w", "PERLIO=:raw", "KYX_INITIALIZED=2", "KYX_SPAWNED=1",
             "kyx_temp=/old", "KYX_CLEAN=1", "KYX_DEBUG=1", "KYX_CACHE=/c", "KYX_PROGNAME=/p", "KYX_ARGC=3",
             "KYX_ARGV_0=prog", "KYX_ARGV_1=a", "KYX_TMPDIR=/base", "KYX_APP_REUSE=1", "HOME=/root"});
    kyx_init_env();
    EXPECT_EQ(env(), (Strings{"KYX_ARGV_1=a", "KYX_TMPDIR=/base", "KYX_APP_REUSE=1", "HOME=/root", "KYX_INITIALIZED=1"}));
}

TEST_F(LaunchEnv, GlobalOverridesAreCopied) {
    struct Case {
        Strings given;
        Strings expected_added;  // after the given entries
    } cases[] = {
        {{"KYX_GLOBAL_DEBUG=1", "KYX_GLOBAL_TMPDIR=/b"}, {"KYX_DEBUG=1", "KYX_TMPDIR=/b"}},
        // A fixed directory is a base read where the directory is chosen:
        // it never becomes KYX_TEMP, and wins over any clean setting.
        {{"KYX_GLOBAL_TEMP=/t", "KYX_GLOBAL_CLEAN=1"}, {}},
        {{"KYX_GLOBAL_CLEAN="}, {"KYX_CLEAN="}},
        {{"KYX_GLOBAL_CLEAN=0"}, {"KYX_CLEAN=0"}},
    };
    for (const Case& c : cases) {
        use_env(c.given);
        kyx_init_env();
        Strings expected = c.given;
        expected.insert(expected.end(), c.expected_added.begin(), c.expected_added.end());
        expected.push_back("KYX_INITIALIZED=1");
        EXPECT_EQ(env(), expected) << c.given[0];
    }
}

TEST_F(LaunchEnv, UnpatchedPlaceholderIsInTheImageAndSetsNothing) {
    char settings[kyx_settings_size];
    kyx_read_settings(settings);
    EXPECT_EQ(std::string(settings, kyx_settings_size), std::string("__ENV_KYX_CLEAN__               \0\0", 34));
    use_env({});
    kyx_init_env();
    EXPECT_EQ(kyx_getenv("KYX_CLEAN"), nullptr);
}

// The arguments go over exactly, "=x" and empty ones included, and leave the
// environment once taken; an incomplete or missing set is no set.
TEST_F(LaunchEnv, HandedArgumentsReadBackExactlyAndAreDropped) {
    use_env({"HOME=/root"});
    const char* given[] = {"/bin/prog", "=x", "", "a b", "==", "\xc3\xa9"};
    kyx_hand_over_args(6, const_cast<char**>(given));
    int count = 0;
    char** args = kyx_handed_args(&count);
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(count, 6);
    for (int i = 0; i < count; ++i) EXPECT_STREQ(args[i], given[i]) << i;
    EXPECT_EQ(args[count], nullptr);

    use_env({"KYX_ARGC=2", "KYX_ARGV_0=prog", "KYX_ARGV_1=a", "KYX_ARGV_7=stray", "HOME=/root", "KYX_ARGV_X=y"});
    kyx_drop_handed_args();
    EXPECT_EQ(env(), (Strings{"HOME=/root"}));

    const Strings none[] = {
        {"KYX_ARGC=2", "KYX_ARGV_0=prog"},                      // an entry missing
        {"KYX_ARGC=1", "KYX_ARGV_0=0"},                         // "0" is no program name
        {"KYX_ARGC=1", "KYX_ARGV_0="},
        {"KYX_ARGV_0=prog"},                                    // no count
        {"KYX_ARGC=x", "KYX_ARGV_0=prog"},
        {"KYX_ARGC=0", "KYX_ARGV_0=prog"},
    };
    for (const Strings& entries : none) {
        use_env(entries);
        EXPECT_EQ(kyx_handed_args(&count), nullptr) << entries[0];
    }
}
