/*
 * Tests the environment store through the EnvTest fixture. use_env installs an array of entries,
 * kyx_findenv and kyx_getenv look names up in it, and kyx_setenv and kyx_unsetenv change it. env()
 * reads kyx_plat_environ back as strings so each test can compare the whole array.
 */
#include "env_store.h"

#include <cstring>

#include "platform.h"
#include "test_support.h"

using Strings = std::vector<std::string>;

class EnvStore : public EnvTest {};

TEST_F(EnvStore, LookupMatchesWholeNamesWithoutRegardToCase) {
    use_env({"=C:=C:\\work", "PATHEXT=.COM", "Path=/usr/bin", "TEMP=/t", "EMPTY="});
    struct Case {
        const char* name;
        const char* value;  // nullptr: not found
        int slot;
    } cases[] = {
        {"path", "/usr/bin", 2},  // case ignored; PATHEXT is not PATH
        {"PATH", "/usr/bin", 2},
        {"TEMP=anything", "/t", 3},  // the name ends at "="
        {"", "C:=C:\\work", 0},      // an empty name meets the "=..." entry
        {"EMPTY", "", 4},            // set but empty is not unset
        {"PATHE", nullptr, -1},
        {"MISSING", nullptr, -1},
    };
    for (const Case& c : cases) {
        int slot = -1;
        const char* v = kyx_findenv(c.name, &slot);
        if (!c.value) {
            EXPECT_EQ(v, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_STREQ(v, c.value) << c.name;
        EXPECT_EQ(slot, c.slot) << c.name;
        // The value points into the entry, just past the name and its '='. For "TEMP=anything",
        // strcspn gives 4, so the value starts 5 bytes into entry 3; for the empty name it gives
        // 0, so entry 0 is read from its second byte.
        EXPECT_EQ(v, kyx_plat_environ()[c.slot] + strcspn(c.name, "=") + 1) << "the value is read in place";
    }
    EXPECT_EQ(kyx_getenv(nullptr), nullptr);
}

TEST_F(EnvStore, SetDropsOneLeadingEqualsSign) {
    use_env({});
    kyx_setenv("A", "=x");
    kyx_setenv("B", "==x");
    // The name is cut at its first '=', and exactly one leading '=' of the value is dropped.
    kyx_setenv("C=ignored", "v");
    EXPECT_EQ(env(), (Strings{"A=x", "B==x", "C=v"}));
}

TEST_F(EnvStore, ShorterValuesReuseTheEntryLongerOnesKeepTheSlot) {
    use_env({"FIRST=1", "VAR=abcdef", "LAST=z"});
    char* before = kyx_plat_environ()[1];
    ASSERT_EQ(kyx_setenv("var", "abc"), 0);
    EXPECT_EQ(kyx_plat_environ()[1], before) << "same storage for a shorter value";
    ASSERT_EQ(kyx_setenv("VAR", "abcdefgh"), 0);
    EXPECT_NE(kyx_plat_environ()[1], before) << "a new string for a longer value";
    EXPECT_EQ(env(), (Strings{"FIRST=1", "VAR=abcdefgh", "LAST=z"})) << "the variable keeps its position";
}

TEST_F(EnvStore, NewVariablesAreAppendedAndTheArrayGrows) {
    use_env({"A=1", "B=2"});
    char** original = kyx_plat_environ();
    // 2000 additions grow the array well past its first size; each one must report 0.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(kyx_setenv(("N" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
    EXPECT_NE(kyx_plat_environ(), original) << "the store installs an array of its own";
    Strings now = env();
    ASSERT_EQ(now.size(), 2002u);
    EXPECT_EQ(now[0], "A=1");
    EXPECT_EQ(now[1], "B=2");
    EXPECT_EQ(now[2], "N0=0");
    EXPECT_EQ(now[2001], "N1999=1999");
    EXPECT_STREQ(kyx_getenv("n1234"), "1234");
}

TEST_F(EnvStore, AnArrayInstalledBySomeoneElseIsCopiedNotResized) {
    use_env({"A=1"});
    kyx_setenv("B", "2");  // the store now owns an array
    use_env({"C=3"});      // someone else installs another one
    // The store must work from the array now installed, not its own earlier one, so B is gone and
    // D follows C.
    kyx_setenv("D", "4");
    EXPECT_EQ(env(), (Strings{"C=3", "D=4"}));
}

TEST_F(EnvStore, UnsetRemovesEveryMatchingEntry) {
    use_env({"FOO=1", "X=0", "foo=2", "FOOD=3"});
    EXPECT_STREQ(kyx_getenv("FOO"), "1") << "the first match wins";
    // Names match without regard to case, so both FOO and foo go, while FOOD differs in length and
    // stays.
    kyx_unsetenv("Foo");
    EXPECT_EQ(env(), (Strings{"X=0", "FOOD=3"}));
    kyx_unsetenv("NOT_THERE");
    EXPECT_EQ(env(), (Strings{"X=0", "FOOD=3"}));
}

TEST_F(EnvStore, AbsentEnvironmentCountsAsEmpty) {
    kyx_plat_set_environ(nullptr);
    EXPECT_EQ(kyx_getenv("A"), nullptr);
    kyx_unsetenv("A");
    ASSERT_EQ(kyx_setenv("A", "1"), 0);
    EXPECT_EQ(env(), (Strings{"A=1"}));
}
