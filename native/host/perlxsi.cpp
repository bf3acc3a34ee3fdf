// The functions the host registers in the interpreter before it compiles the
// bootstrap script: the native-extension loader (and on Windows the
// interpreter library's core functions, Win32CORE), Internals::KYX::BOOT,
// Internals::KYX::UNPACK and Internals::KYX::MAIN; and the registration of
// the program's interpreter.
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env_store.h"
#include "host_state.h"
#include "launch_env.h"
#include "platform.h"
#include "profile.h"
#include "temp_dir.h"
#include "unpack_inc.h"

EXTERN_C void boot_DynaLoader(pTHX_ CV* cv);
#ifdef _WIN32
EXTERN_C void boot_Win32CORE(pTHX_ CV* cv);
static const char interpreter_name[] = "perl.exe";
#else
static const char interpreter_name[] = "perl";
#endif

kyx_host_state kyx_host = {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0};

#ifdef _WIN32
// Perl reads the environment in the ANSI code page, which cannot hold every
// character of an argument. The launcher's hand-over variables (read by the
// bootstrap into @ARGV) go into %ENV as the UTF-8 the environment store read
// from the system, so arguments reach a program exactly, as on Linux. The
// process environment keeps them as they are.
static void arguments_in_utf8(pTHX) {
    const char* count = kyx_getenv("KYX_ARGC");
    long argc = count ? strtol(count, nullptr, 10) : 0;
    HV* env = GvHVn(PL_envgv);
    for (long i = 1; i < argc; ++i) {
        char name[32];
        snprintf(name, sizeof name, "KYX_ARGV_%ld", i);
        const char* value = kyx_getenv(name);
        if (value) (void)hv_store(env, name, static_cast<I32>(strlen(name)), newSVpv(value, 0), 0);
    }
}
#endif

static bool same_string(SV* sv, const char* text) {
    if (!sv || !SvOK(sv)) return false;
    STRLEN len;
    const char* p = SvPV(sv, len);
    return len == strlen(text) && memcmp(p, text, len) == 0;
}

// Called first by the bootstrap script: prepares the environment when no
// launcher did, settles $^X and $0, and chooses the private temporary
// directory. It reports nothing; the script finds problems through KYX_TEMP.
XS(kyx_boot);
XS(kyx_boot) {
    dXSARGS;
    PERL_UNUSED_VAR(items);

    TAINT;
    const char* initialized = kyx_getenv("KYX_INITIALIZED");
    if (!initialized || strcmp(initialized, "1") != 0) kyx_init_env();

    // The injected "-e", script and "--" are normally consumed already.
    AV* args = GvAVn(PL_argvgv);
    if (av_count(args) >= 3) {
        bool injected = true;
        for (int i = 0; i < 3 && injected; ++i) {
            SV** item = av_fetch(args, i, 0);
            injected = item && same_string(*item, kyx_host.argv[i + 1]);
        }
        if (injected)
            for (int i = 0; i < 3; ++i) SvREFCNT_dec(av_shift(args));
    }

    SV* interpreter = get_sv("\030", GV_ADD);
    sv_setpv(interpreter, interpreter_name);
    SvSETMAGIC(interpreter);

    SV* program = get_sv("0", GV_ADD);
    const char* progname = kyx_getenv("KYX_PROGNAME");
    sv_setpv(program, progname ? progname : kyx_host.argv[0]);
    SvSETMAGIC(program);

    TAINT_NOT;
#ifdef _WIN32
    arguments_in_utf8(aTHX);
#endif

    const char* preset = kyx_getenv("KYX_TEMP");
    char* dir = preset ? kyx_strdup(preset) : kyx_mktmpdir(kyx_host.argv);
    if (dir) {
        kyx_host.temp_dir = kyx_strdup(dir);
        PerlDir_mkdir(dir, 0700);  // usually there already; private like every run directory
    }
    XSRETURN_EMPTY;
}

static char* copy_of(SV* sv) {
    STRLEN len;
    const char* p = SvPV(sv, len);
    char* copy = static_cast<char*>(kyx_alloc(len + 1));
    if (copy) {
        memcpy(copy, p, len);
        copy[len] = '\0';
    }
    return copy;
}

// Internals::KYX::MAIN(program, preamble, arguments...): once this
// interpreter has ended, the host runs PROGRAM as the main program of a
// fresh interpreter, as "perl PROGRAM ARGUMENTS" would, with PREAMBLE
// compiled in front of its first line.
XS(kyx_main);
XS(kyx_main) {
    dXSARGS;
    if (items < 2) croak_xs_usage(cv, "program, preamble, arguments...");
    char** args = static_cast<char**>(kyx_alloc((items - 1) * sizeof(char*)));
    char* program = copy_of(ST(0));
    char* preamble = copy_of(ST(1));
    if (!args || !program || !preamble) croak("Internals::KYX::MAIN: out of memory");
    for (I32 i = 2; i < items; ++i) {
        args[i - 2] = copy_of(ST(i));
        if (!args[i - 2]) croak("Internals::KYX::MAIN: out of memory");
    }
    args[items - 2] = nullptr;
    kyx_host.main_program = program;
    kyx_host.main_preamble = preamble;
    kyx_host.main_args = args;
    kyx_host.main_argc = items - 2;
    XSRETURN_EMPTY;
}

// Internals::KYX::UNPACK(program, directory, shown, identity): unpacks the
// packed PROGRAM into "inc" of the private DIRECTORY (SHOWN names it in
// messages), its marker naming IDENTITY; returns the progress lines. The
// caller holds the directory's lock when other starts share it. Dies with
// one line: "damaged: WHAT" when the file is damaged, else what failed.
XS(kyx_unpack);
XS(kyx_unpack) {
    dXSARGS;
    if (items != 4) croak_xs_usage(cv, "program, directory, shown, identity");
    int dir_fd = kyx_plat_open_dir_following(SvPV_nolen(ST(1)));
    if (dir_fd < 0) croak("cannot open %s - %s\n", SvPV_nolen(ST(2)), kyx_plat_strerror(kyx_plat_errno()));
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", PERL_REVISION, PERL_VERSION, PERL_SUBVERSION);
    SV* failure = nullptr;
    AV* lines = newAV();
    sv_2mortal(reinterpret_cast<SV*>(lines));
    {
        std::vector<std::string> report;
        kyx_unpack_request request = {SvPV_nolen(ST(0)), dir_fd, SvPV_nolen(ST(2)), SvPV_nolen(ST(3)),
                                      version, ARCHNAME, KYX_PERL_DLEXT, &report};
        std::string error = kyx_unpack_inc(request);
        if (!error.empty()) failure = sv_2mortal(newSVpvf("%s\n", error.c_str()));
        for (const std::string& line : report) av_push(lines, newSVpvn(line.data(), line.size()));
    }
    kyx_plat_close(dir_fd);
    if (failure) croak_sv(failure);
    SSize_t count = av_count(lines);
    SP -= items;
    EXTEND(SP, count);
    for (SSize_t i = 0; i < count; ++i) PUSHs(*av_fetch(lines, i, 0));
    PUTBACK;
}

// Both interpreters get what the interpreter's own program registers.
static void register_loader(pTHX) {
    static const char file[] = "perlxsi";
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, file);
#ifdef _WIN32
    newXS("Win32CORE::bootstrap", boot_Win32CORE, file);
#endif
}

void kyx_xs_init(pTHX) {
    register_loader(aTHX);
    newXS_flags("Internals::KYX::BOOT", kyx_boot, "", "", 0);
    newXS_flags("Internals::KYX::MAIN", kyx_main, "", nullptr, 0);
    newXS_flags("Internals::KYX::UNPACK", kyx_unpack, "", "$$$$", 0);
}

// The program's interpreter has only the native-extension loader; its
// start-up code is compiled in front of the program as "-M" modules are,
// after @INC is built and before the program's first line.
void kyx_xs_init_main(pTHX) {
    register_loader(aTHX);
    if (!PL_preambleav) PL_preambleav = newAV();
    av_push(PL_preambleav, newSVpv(kyx_host.main_preamble, 0));
}
