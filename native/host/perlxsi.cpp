// The functions the host registers in the interpreter before it compiles the
// bootstrap script: the native-extension loader (and on Windows the
// interpreter library's core functions, Win32CORE), Internals::KYX::BOOT,
// PLAN, IDENTITY, UNPACK and MAIN; and the registration of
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
#include "main_program.h"
#include "platform.h"
#include "profile.h"
#include "temp_dir.h"
#include "unpack_inc.h"

EXTERN_C void boot_DynaLoader(pTHX_ CV* cv);
#ifdef _WIN32
EXTERN_C void boot_Win32CORE(pTHX_ CV* cv);
#endif

kyx_host_state kyx_host = {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, {}};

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
    sv_setpv(interpreter, kyx_interpreter_name);
    SvSETMAGIC(interpreter);

    SV* program = get_sv("0", GV_ADD);
    const char* progname = kyx_getenv("KYX_PROGNAME");
    sv_setpv(program, progname ? progname : kyx_host.argv[0]);
    SvSETMAGIC(program);

    TAINT_NOT;
#ifdef _WIN32
    arguments_in_utf8(aTHX);
#endif

    // Only the directory a launcher checked and handed over is trusted; a
    // KYX_TEMP set by hand is chosen again by the rules.
    const char* preset = kyx_handed_dir() >= 0 ? kyx_getenv("KYX_TEMP") : nullptr;
    if (!preset) {
        kyx_unsetenv("KYX_TEMP");
        kyx_unsetenv("KYX_TEMP_FD");
    }
    char* dir = preset ? kyx_strdup(preset) : kyx_mktmpdir(kyx_host.argv);
    // The script's %ENV was read before this ran: it gets what was chosen.
    if (!preset) {
        HV* env = GvHVn(PL_envgv);
        for (const char* name : {"KYX_TEMP", "KYX_TEMP_FD", "KYX_CLEAN"}) {
            const I32 len = static_cast<I32>(strlen(name));
            if (const char* value = kyx_getenv(name)) (void)hv_store(env, name, len, newSVpv(value, 0), 0);
            else (void)hv_delete(env, name, len, G_DISCARD);
        }
    }
    if (dir) {
        kyx_host.temp_dir = kyx_strdup(dir);
        PerlDir_mkdir(dir, 0700);  // usually there already; private like every run directory
    }
    XSRETURN_EMPTY;
}

// Internals::KYX::PLAN(): the start as the host planned it, one hash: mode
// ("first_start" or "options"), program (the packed file), name ($0), args
// (@ARGV) and directory (the private directory the launcher checked);
// undef for an unplanned start, which the bootstrap settles by its rules.
// The launch variables are as the launcher left them.
XS(kyx_plan);
XS(kyx_plan) {
    dXSARGS;
    if (items != 0) croak_xs_usage(cv, "");
    const kyx_start_plan& plan = kyx_host.plan;
    if (plan.mode == kyx_start_mode::unplanned) XSRETURN_UNDEF;
    HV* told = newHV();
    AV* args = newAV();
    for (int i = 0; i < plan.argc; ++i) av_push(args, newSVpv(plan.args[i], 0));
    (void)hv_stores(told, "mode", newSVpv(kyx_start_mode_name(plan.mode), 0));
    (void)hv_stores(told, "program", newSVpv(plan.program, 0));
    (void)hv_stores(told, "name", newSVpv(plan.name, 0));
    (void)hv_stores(told, "args", newRV_noinc(reinterpret_cast<SV*>(args)));
    (void)hv_stores(told, "directory", newSVpv(plan.dir, 0));
    ST(0) = sv_2mortal(newRV_noinc(reinterpret_cast<SV*>(told)));
    XSRETURN(1);
}

// A string of the named arguments GIVEN, which must be there.
static const char* named_string(pTHX_ HV* given, const char* key) {
    SV** value = hv_fetch(given, key, static_cast<I32>(strlen(key)), 0);
    if (!value || !SvOK(*value)) croak("Internals::KYX::MAIN: no %s given\n", key);
    return SvPV_nolen(*value);
}

// Internals::KYX::MAIN({program, directory, name, args}), named as in
// PLAN's hash: when the packed PROGRAM is unpacked in the private DIRECTORY,
// whole and of this very file, the host runs its script as the main program
// of a fresh interpreter once this one has ended, with $0 NAME and @ARGV
// ARGS (an array). True when it will; false when the archive's runner is
// not our packer's (the program runs the old way); undef when the program
// is not unpacked there.
XS(kyx_main);
XS(kyx_main) {
    dXSARGS;
    if (items != 1 || !SvROK(ST(0)) || SvTYPE(SvRV(ST(0))) != SVt_PVHV)
        croak_xs_usage(cv, "{ program, directory, name, args }");
    HV* given = reinterpret_cast<HV*>(SvRV(ST(0)));
    const char* program = named_string(aTHX_ given, "program");
    const char* directory = named_string(aTHX_ given, "directory");
    const char* name = named_string(aTHX_ given, "name");
    SV** listed = hv_fetchs(given, "args", 0);
    if (!listed || !SvROK(*listed) || SvTYPE(SvRV(*listed)) != SVt_PVAV)
        croak("Internals::KYX::MAIN: args must be an array\n");
    AV* list = reinterpret_cast<AV*>(SvRV(*listed));
    std::vector<char*> args;
    for (SSize_t i = 0; i <= av_top_index(list); ++i) {
        SV** item = av_fetch(list, i, 0);
        args.push_back(item ? SvPV_nolen(*item) : const_cast<char*>(""));
    }
    int dir_fd = kyx_plat_open_dir_following(directory);
    if (dir_fd < 0) croak("cannot open %s - %s\n", directory, kyx_plat_strerror(kyx_plat_errno()));
    kyx_main_plan plan = kyx_plan_main(program, dir_fd, directory, name, args.data(), static_cast<int>(args.size()));
    kyx_plat_close(dir_fd);
    ST(0) = plan == kyx_main_plan::not_unpacked ? &PL_sv_undef : boolSV(plan == kyx_main_plan::planned);
    XSRETURN(1);
}

// Internals::KYX::IDENTITY(program): what names the packed PROGRAM's archive
// in the marker of its unpacked tree; undef when it has no trailer with a
// cache name or no zip.
XS(kyx_identity);
XS(kyx_identity) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "program");
    int fd = kyx_plat_open_read(SvPV_nolen(ST(0)));
    std::string identity = fd < 0 ? std::string() : kyx_archive_identity(fd);
    if (fd >= 0) kyx_plat_close(fd);
    ST(0) = identity.empty() ? &PL_sv_undef : sv_2mortal(newSVpvn(identity.data(), identity.size()));
    XSRETURN(1);
}

// A damage told to Perl: [code, subject], the code as the contract table
// names it (the bootstrap words it from the same table).
static void croak_damage(pTHX_ const kyx_damage& damage) {
    AV* told = newAV();
    av_push(told, newSVpv(kyx_contract::damage_code(damage.kind), 0));
    av_push(told, newSVpvn(damage.subject.data(), damage.subject.size()));
    croak_sv(sv_2mortal(newRV_noinc(reinterpret_cast<SV*>(told))));
}

// Internals::KYX::UNPACK(program, directory, shown): unpacks the packed
// PROGRAM into "inc" of the private DIRECTORY (SHOWN names it in messages);
// returns the progress lines. The caller holds the directory's lock when
// other starts share it. Dies with [code, subject] when the file is
// damaged, else with one line saying what failed.
XS(kyx_unpack);
XS(kyx_unpack) {
    dXSARGS;
    if (items != 3) croak_xs_usage(cv, "program, directory, shown");
    int program_fd = kyx_plat_open_read(SvPV_nolen(ST(0)));
    if (program_fd < 0) croak("cannot read %s - %s\n", SvPV_nolen(ST(0)), kyx_plat_strerror(kyx_plat_errno()));
    std::string identity = kyx_archive_identity(program_fd);
    kyx_plat_close(program_fd);
    if (identity.empty()) croak_damage(aTHX_ {kyx_contract::damage::ZIP_END, ""});
    int dir_fd = kyx_plat_open_dir_following(SvPV_nolen(ST(1)));
    if (dir_fd < 0) croak("cannot open %s - %s\n", SvPV_nolen(ST(2)), kyx_plat_strerror(kyx_plat_errno()));
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", PERL_REVISION, PERL_VERSION, PERL_SUBVERSION);
    SV* failure = nullptr;
    kyx_damage damage;
    AV* lines = newAV();
    sv_2mortal(reinterpret_cast<SV*>(lines));
    {
        std::vector<std::string> report;
        kyx_unpack_request request = {SvPV_nolen(ST(0)), dir_fd, SvPV_nolen(ST(2)), identity.c_str(),
                                      version, ARCHNAME, KYX_PERL_DLEXT, KYX_LIBPERL_NAME, &report};
        kyx_unpack_result result = kyx_unpack_inc(request);
        damage = result.damage;
        if (!result.error.empty()) failure = sv_2mortal(newSVpvf("%s\n", result.error.c_str()));
        for (const std::string& line : report) av_push(lines, newSVpvn(line.data(), line.size()));
    }
    kyx_plat_close(dir_fd);
    if (damage) croak_damage(aTHX_ damage);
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
    newXS_flags("Internals::KYX::PLAN", kyx_plan, "", "", 0);
    newXS_flags("Internals::KYX::MAIN", kyx_main, "", nullptr, 0);
    newXS_flags("Internals::KYX::IDENTITY", kyx_identity, "", "$", 0);
    newXS_flags("Internals::KYX::UNPACK", kyx_unpack, "", "$$$", 0);
}

static bool is_word(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The module a file name such as "Foo/Bar.pm" loads ("Foo::Bar"), or empty.
static std::string module_of(const char* name, STRLEN len) {
    if (len < 4 || memcmp(name + len - 3, ".pm", 3) != 0) return "";
    std::string module;
    bool after_word = false;
    for (const char* p = name; p < name + len - 3; ++p) {
        if (is_word(*p)) {
            module += *p;
            after_word = true;
        } else if (*p == '/' && after_word) {
            module += "::";
            after_word = false;
        } else {
            return "";
        }
    }
    return after_word ? module : "";
}

// What the hook hands back to require for a file it unpacked: the file
// opened, behind a #line that names it by its path, so that __FILE__,
// caller and messages read as if perl had found it in @INC; %INC names it
// too. Nothing when it cannot be opened. The two values take the places of
// the hook's two arguments.
static int hand_file(pTHX_ SV** sp, const char* name, STRLEN len, const std::string& path) {
    PerlIO* file = PerlIO_open(path.c_str(), "r");
    if (!file) return 0;
    GV* gv = MUTABLE_GV(newSV_type(SVt_NULL));
    gv_init_pvn(gv, gv_stashpvs("KYX", GV_ADD), "__ANONIO__", 10, 0);
    IO* io = GvIOn(gv);
    IoIFP(io) = file;
    IoTYPE(io) = IoTYPE_RDONLY;
    (void)hv_store(GvHVn(PL_incgv), name, static_cast<I32>(len), newSVpvn(path.data(), path.size()), 0);
    std::string line = "#line 1 \"" + path + "\"\n";
    if (path.find_first_of("\"\n") != std::string::npos) line.clear();
    sp[0] = sv_2mortal(newRV_noinc(newSVpvn(line.data(), line.size())));
    sp[1] = sv_2mortal(newRV_noinc(MUTABLE_SV(gv)));
    return 2;
}

// Unpacks the member that waits for its first use under name, when there is
// one; its path, or empty. A damaged member or a failed write ends the
// require with one line saying so.
static std::string unpack_on_demand(pTHX_ const char* name) {
    if (!kyx_host.main_packed || !kyx_host.main_dir) return "";
    static std::string identity;
    if (identity.empty()) {
        int fd = kyx_plat_open_read(kyx_host.main_packed);
        if (fd >= 0) identity = kyx_archive_identity(fd), kyx_plat_close(fd);
        if (identity.empty()) return "";
    }
    int dir_fd = kyx_plat_open_dir_following(kyx_host.main_dir);
    if (dir_fd < 0) return "";
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", PERL_REVISION, PERL_VERSION, PERL_SUBVERSION);
    kyx_unpack_request request = {kyx_host.main_packed, dir_fd, kyx_host.main_dir, identity.c_str(),
                                  version, ARCHNAME, KYX_PERL_DLEXT, KYX_LIBPERL_NAME, nullptr};
    std::string path;
    kyx_unpack_result result = kyx_unpack_on_demand(request, name, &path);
    kyx_plat_close(dir_fd);
    if (result.damage)
        croak("%s is damaged: %s.\n", kyx_host.main_packed, kyx_damage_text(result.damage).c_str());
    if (!result.error.empty()) croak("%s\n", result.error.c_str());
    return path.empty() ? "" : std::string(kyx_host.main_dir) + "/" + path;
}

// KYX::unpack_on_demand(name): for code that looks a library file up by
// path instead of loading it (Tk's findINC, KYX::Packer::DataFile): the
// file's path once the member that waits for its first use under NAME (a
// library file, "Tk/DragDrop/XDNDSite.pm", or a member, "lib/Tk/...") is
// unpacked; undef when none waits.
XS(kyx_unpack_on_demand);
XS(kyx_unpack_on_demand) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "name");
    STRLEN len;
    const char* name = SvPV(ST(0), len);
    std::string path = strlen(name) == len ? unpack_on_demand(aTHX_ name) : "";
    ST(0) = path.empty() ? &PL_sv_undef : sv_2mortal(newSVpvn(path.data(), path.size()));
    XSRETURN(1);
}

// KYX::not_packed, the last entry of a packed program's @INC. A member that
// waits in the packed file for its first use is unpacked and handed to
// require; a module that was not packed is named as such, instead of a list
// of directories the program never had. Native, so that no program pays for
// compiling it, and a start that finds every module on disk never calls it.
XS(kyx_not_packed);
XS(kyx_not_packed) {
    dXSARGS;
    if (items < 2 || !SvOK(ST(1)) || SvROK(ST(1))) XSRETURN_EMPTY;
    STRLEN len;
    const char* name = SvPV(ST(1), len);
    if (strlen(name) == len) {
        std::string path = unpack_on_demand(aTHX_ name);
        if (!path.empty()) {
            int count = hand_file(aTHX_ &ST(0), name, len, path);
            if (count) XSRETURN(count);
        }
    }
    std::string module = module_of(name, len);
    if (module.empty()) XSRETURN_EMPTY;
    // One repack with the whole top-level namespace brings its siblings too,
    // which a program that loads one such module at run time tends to load
    // next. The require's own line, as caller() would give it to a hook in Perl.
    std::string top = module.substr(0, module.find("::"));
    croak("Can't locate %s in @INC (%s was not packed (pack again with kyxc -M %s, or -I DIR if DIR beside the "
          "script holds it)) at %s line %d.\n",
          name, module.c_str(), top.c_str(), CopFILE(PL_curcop), static_cast<int>(CopLINE(PL_curcop)));
}

// KYX::AUTOLOAD: the archive runtime is loaded when the program first calls
// into it (such as KYX::read_file, which programs call without loading KYX),
// and the call goes on to the function as if made to it directly: the same
// arguments (aliased), context and caller. Native, so that no program pays
// for compiling it.
XS(kyx_autoload);
XS(kyx_autoload) {
    dXSARGS;
    SV* name = sv_2mortal(newSVsv(get_sv("KYX::AUTOLOAD", GV_ADD)));
    STRLEN len;
    const char* text = SvPV(name, len);
    if (len >= 9 && memcmp(text + len - 9, "::DESTROY", 9) == 0) XSRETURN_EMPTY;
    // Where the call was made, for the message a missing function gets.
    SV* called_at = sv_2mortal(newSVpvf("%s line %d", CopFILE(PL_curcop), static_cast<int>(CopLINE(PL_curcop))));
    load_module(PERL_LOADMOD_NOIMPORT, newSVpvs("KYX"), nullptr);
    CV* target = get_cvn_flags(text, len, SvUTF8(name) ? SVf_UTF8 : 0);
    if (!target || !(CvROOT(target) || CvXSUB(target)))
        croak_sv(sv_2mortal(newSVpvf("Undefined subroutine &%" SVf " called at %" SVf ".\n", SVfARG(name),
                                     SVfARG(called_at))));
    // The arguments are still where the call left them; the function's
    // results take their place.
    PUSHMARK(PL_stack_base + ax - 1);
    PL_stack_sp = PL_stack_base + ax + items - 1;
    I32 count = call_sv(reinterpret_cast<SV*>(target), GIMME_V);
    XSRETURN(count);
}

// Internals::KYX::NAME_PROGRAM(name): $0 as the user called the program,
// set without its magic. That magic would rewrite the process title, which
// the launcher gave that name already, and clear the interpreter's copy of
// its arguments, which a "-s" on the program's #! line reads afterwards.
XS(kyx_name_program);
XS(kyx_name_program) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "name");
    sv_setsv(GvSVn(gv_fetchpvs("0", GV_ADD | GV_NOTQUAL, SVt_PV)), ST(0));
    XSRETURN_EMPTY;
}

// The program's interpreter has the native-extension loader, the hook that
// unpacks what waits for its first use and names modules that were not
// packed, its twin for lookups by path, the loader of the archive runtime
// and the place of the unpacked tree; its
// start-up code is compiled in front of the program as "-M" modules are,
// after @INC is built and before the program's first line.
void kyx_xs_init_main(pTHX) {
    register_loader(aTHX);
    newXS("KYX::not_packed", kyx_not_packed, "perlxsi");
    newXS("KYX::AUTOLOAD", kyx_autoload, "perlxsi");
    newXS_flags("KYX::unpack_on_demand", kyx_unpack_on_demand, "perlxsi", "$", 0);
    newXS_flags("Internals::KYX::NAME_PROGRAM", kyx_name_program, "perlxsi", "$", 0);
    newCONSTSUB(gv_stashpvs("KYX", GV_ADD), "unpacked_inc", newSVpv(kyx_host.main_inc, 0));
    if (!PL_preambleav) PL_preambleav = newAV();
    av_push(PL_preambleav, newSVpv(kyx_host.main_preamble, 0));
}
