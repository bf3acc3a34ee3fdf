#include "unpack_inc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kyx_contract.h"
#include "launcher_names.h"
#include "platform.h"
#include "prog_path.h"
#include "stale.h"
#include "unzip.h"

namespace {

std::string os_error(const std::string& what) { return what + " - " + kyx_plat_strerror(kyx_plat_errno()); }

// The whole packed file, mapped: reading it into memory of our own would
// cost a page fault for each of its pages.
struct Mapped {
    const unsigned char* data = nullptr;
    size_t size = 0;
    ~Mapped() { kyx_plat_unmap(data, 0, size); }
};

bool map_whole(const char* path, Mapped* file, kyx_plat_file_info* info) {
    int fd = kyx_plat_open_read(path);
    if (fd < 0) return false;
    if (kyx_plat_fstat(fd, info) == 0 && info->size > 0) {
        file->size = static_cast<size_t>(info->size);
        file->data = kyx_plat_map_read(fd, 0, file->size);
    }
    int error = kyx_plat_errno();
    kyx_plat_close(fd);
    errno = error;
    if (!file->data) file->size = 0;
    return file->data != nullptr;
}

// Which members wait for their first use, and what each brings along, as
// the archive's list member says (the packer's KYX::Packer::StartSet
// describes its lines). Without that member every member is unpacked at the
// first start.
struct StartList {
    std::set<std::string> on_demand;
    std::map<std::string, std::vector<std::string>> with;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

kyx_damage read_start_list(const kyx_packed& packed, StartList* list) {
    for (const kyx_zip_member& member : packed.members) {
        if (member.dir || member.name != kyx_contract::START_LIST) continue;
        std::vector<unsigned char> content;
        if (kyx_damage damage = kyx_member_content(member, &content)) return damage;
        std::string text(content.begin(), content.end());
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::vector<std::string> f = split_tabs(text.substr(at, end - at));
            if (f.size() == 2 && f[0] == "on-demand") list->on_demand.insert(f[1]);
            else if (f.size() == 3 && f[0] == "with") list->with[f[1]].push_back(f[2]);
        }
    }
    return {};
}

// A packed file, mapped and read once per process: a program that loads
// modules on demand asks for one member at a time.
struct Archive {
    std::string program;
    kyx_plat_file_info info;
    Mapped file;
    kyx_packed packed;
    StartList list;
    std::map<std::string, const kyx_zip_member*> by_name;
};

// The archive of program, or nullptr with *damage or *error set.
const Archive* open_archive(const char* program, kyx_damage* damage, std::string* error) {
    static std::unique_ptr<Archive> held;
    if (held && held->program == program) {
        kyx_plat_file_info now;
        int fd = kyx_plat_open_read(program);
        bool same = fd >= 0 && kyx_plat_fstat(fd, &now) == 0 && now.size == held->info.size &&
                    now.mtime_ns == held->info.mtime_ns && now.inode == held->info.inode;
        if (fd >= 0) kyx_plat_close(fd);
        if (same) return held.get();
    }
    held.reset();
    std::unique_ptr<Archive> archive(new Archive);
    archive->program = program;
    if (!map_whole(program, &archive->file, &archive->info)) {
        *error = os_error(std::string("cannot read ") + program);
        return nullptr;
    }
    *damage = kyx_read_packed(archive->file.data, archive->file.size, &archive->packed);
    if (!*damage && !archive->packed.has_zip) *damage = {kyx_contract::damage::NO_ZIP};
    if (!*damage) *damage = read_start_list(archive->packed, &archive->list);
    if (*damage) return nullptr;
    for (const kyx_zip_member& member : archive->packed.members)
        if (!member.dir) archive->by_name[member.name[0] == '/' ? member.name.substr(1) : member.name] = &member;
    held = std::move(archive);
    return held.get();
}

// Names of staging files and trees: NAME.PID.N.tmp, and inc.PID.old for a
// tree being replaced. Those of a process that is gone are removed.
unsigned leftover_pid(const char* name) {
    const char* end = name + strlen(name);
    const char* suffix = nullptr;
    if (end - name > 4 && !strcmp(end - 4, ".old")) {
        suffix = end - 4;
    } else if (end - name > 4 && !strcmp(end - 4, ".tmp")) {
        const char* p = end - 4;
        const char* digits = p;
        while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
        if (digits == p || digits == name || digits[-1] != '.') return 0;
        suffix = digits - 1;
    } else {
        return 0;
    }
    const char* digits = suffix;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (digits == suffix || digits == name || digits[-1] != '.') return 0;
    return static_cast<unsigned>(strtoul(digits, nullptr, 10));
}

void remove_leftover(const char* name, bool, void* ctx) {
    unsigned pid = leftover_pid(name);
    if (!pid || pid == kyx_plat_pid() || kyx_plat_process_alive(pid)) return;
    kyx_remove_tree_at(*static_cast<int*>(ctx), name);
}

std::string staging_name(const char* name, const char* suffix) {
    char buf[64];
    snprintf(buf, sizeof buf, ".%u.%llu%s", kyx_plat_pid(),
             static_cast<unsigned long long>(kyx_plat_unique() % 1000000000ull), suffix);
    return std::string(name) + buf;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A native extension: NAME.DLEXT, or NAME.DLEXT.VERSION.
bool is_library(const std::string& name, const std::string& dlext) {
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string ext = "." + dlext;
    size_t at = base.find(ext);
    while (at != std::string::npos) {
        size_t after = at + ext.size();
        if (after == base.size() || base[after] == '.') return true;
        at = base.find(ext, at + 1);
    }
    return false;
}

// The marker's line for a file: its size and modification time, then its
// name below "inc".
std::string marker_line(const kyx_plat_file_info& info, const std::string& name) {
    char head[64];
    snprintf(head, sizeof head, "file %lld %lld ", static_cast<long long>(info.size),
             static_cast<long long>(info.mtime_ns / 1000000000));
    return head + name + "\n";
}

// Ends writing the new file fd, name in dir_fd (shown names it in messages):
// libraries made executable, closed, and line given its line for the
// marker (its size and modification time). wrote tells whether the content
// went in whole; error why not.
std::string finish_new(int fd, bool wrote, int error, const std::string& shown, const std::string& dlext,
                       const std::string& name, std::string* line) {
    kyx_plat_file_info info = {};
    bool ok = wrote && (!is_library(name, dlext) || kyx_plat_set_exec(fd) == 0) && kyx_plat_fstat(fd, &info) == 0;
    if (wrote && !ok) error = kyx_plat_errno();
    if (kyx_plat_close(fd) != 0 && ok) ok = false, error = kyx_plat_errno();
    if (!ok) {
        errno = error;
        return os_error("creation of " + shown + "/" + name + " failed");
    }
    if (line) *line = marker_line(info, name);
    return "";
}

// Writes a new file name in dir_fd holding data.
std::string write_new(int dir_fd, const std::string& shown, const std::string& dlext, const std::string& name,
                      const unsigned char* data, size_t size, std::string* line) {
    int fd = kyx_plat_create_new_at(dir_fd, name.c_str());
    if (fd < 0) return os_error("creation of " + shown + "/" + name + " failed");
    bool wrote = kyx_plat_write_all(fd, data, size) == 0;
    return finish_new(fd, wrote, kyx_plat_errno(), shown, dlext, name, line);
}

// A member's pieces on their way into a new file, and its first bytes
// (enough for the runner's first line).
struct Sink {
    int fd;
    int error;
    std::string head;
};

bool to_file(void* ctx, const unsigned char* data, size_t size) {
    Sink* s = static_cast<Sink*>(ctx);
    if (s->head.size() < 4096) s->head.append(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
    if (kyx_plat_write_all(s->fd, data, size) == 0) return true;
    s->error = kyx_plat_errno();
    return false;
}

// Writes the member, inflated a piece at a time, into a new file name in
// dir_fd; head gets its first bytes. A damaged member sets damage.
std::string stream_new(int dir_fd, const std::string& shown, const std::string& dlext, const std::string& name,
                       const kyx_zip_member& member, std::string* line, std::string* head, kyx_damage* damage) {
    int fd = kyx_plat_create_new_at(dir_fd, name.c_str());
    if (fd < 0) return os_error("creation of " + shown + "/" + name + " failed");
    Sink sink = {fd, 0, ""};
    bool stopped = false;
    *damage = kyx_member_stream(member, to_file, &sink, &stopped);
    std::string error = finish_new(fd, !*damage && !stopped, sink.error, shown, dlext, name, line);
    if (*damage) return "";
    if (error.empty() && head) *head = std::move(sink.head);
    return error;
}

// The tree's directories, made once each, and the marker's file lines.
class Tree {
public:
    Tree(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}

    // Makes every directory on the way to name (a path below the tree).
    std::string make_path(const std::string& name) {
        for (size_t at = name.find('/'); ; at = name.find('/', at + 1)) {
            std::string dir = at == std::string::npos ? name : name.substr(0, at);
            if (!dir.empty() && dir.back() != '/' && made_.insert(dir).second &&
                kyx_plat_mkdir_at(fd_, dir.c_str()) != 0)
                return os_error("creation of " + shown_ + "/" + dir + " failed");
            if (at == std::string::npos) return "";
        }
    }

    std::string make_parent(const std::string& name) {
        size_t slash = name.rfind('/');
        return slash == std::string::npos ? "" : make_path(name.substr(0, slash));
    }

    void add(const std::string& name, const std::string& line) {
        if (files_.insert(name).second) listing_ += line;
    }

    bool has_file(const std::string& name) const { return files_.count(name) > 0; }
    bool has_dir(const std::string& name) const { return name.empty() || made_.count(name) > 0; }
    const std::string& listing() const { return listing_; }

private:
    int fd_;
    std::string shown_, listing_;
    std::set<std::string> made_, files_;
};

// The script our packer's generated runner runs, from the runner's first
// line; empty for a runner of any other kind, which runs as it is.
std::string runner_script(const std::string& runner) {
    static const char head[] = "# Generated by KYX::Packer version ";
    static const char tail[] = " from this program's archive.";
    std::string line = runner;
    size_t newline = line.find('\n');
    if (newline == std::string::npos) return "";
    line.resize(newline);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, sizeof head - 1, head) != 0 || !ends_with(line, tail)) return "";
    size_t at = sizeof head - 1, version = at;
    while (at < line.size() && ((line[at] >= '0' && line[at] <= '9') || line[at] == '.')) ++at;
    if (at == version || line.compare(at, 7, ": runs ") != 0) return "";
    std::string script = line.substr(at + 7, line.size() - (at + 7) - (sizeof tail - 1));
    if (script.compare(0, 7, "script/") != 0 || script.size() == 7) return "";
    return script;
}

// A shared library of "shlib/" (optionally below the version and the
// architecture) sits beside the host by its own name, for the libraries that
// link against it.
std::string shlib_file(const std::string& name, const std::string& version, const std::string& arch) {
    if (name.compare(0, 6, "shlib/") != 0) return "";
    std::string rest = name.substr(6);
    if (rest.compare(0, version.size() + 1, version + "/") == 0) rest = rest.substr(version.size() + 1);
    if (rest.compare(0, arch.size() + 1, arch + "/") == 0) rest = rest.substr(arch.size() + 1);
    if (rest.empty() || rest.find('/') != std::string::npos || rest == "." || rest == "..") return "";
    return rest;
}

// Replaces name in the private directory whole: written under a staging
// name beside it and renamed.
std::string replace_file(int dir_fd, const std::string& shown, const std::string& dlext, const std::string& name,
                         const kyx_zip_member& member, kyx_damage* damage) {
    std::string staging = staging_name(name.c_str(), ".tmp");
    std::string error = stream_new(dir_fd, shown, dlext, staging, member, nullptr, nullptr, damage);
    if (error.empty() && !*damage && kyx_plat_rename_at(dir_fd, staging.c_str(), name.c_str()) != 0)
        error = os_error("creation of " + shown + "/" + name + " failed");
    if (!error.empty() || *damage) kyx_plat_unlink_at(dir_fd, staging.c_str(), false);
    return error;
}

// A zip member to write, and what writing it gave.
struct Job {
    const kyx_zip_member* member;
    std::string name, beside;
    std::string error, line, runner, report;
    kyx_damage damage;

    bool failed() const { return !error.empty() || damage; }
};

// A shared library goes only beside the host, where the loader looks for
// it: a second copy under "inc" would serve nothing and cost a first start
// its inflating and writing again.
std::string write_member(const kyx_unpack_request& r, int stage_fd, const std::string& shown, Job* job) {
    if (!job->beside.empty()) {
        job->report = "Extracting \"" + job->member->name + "\" to \"" + r.dir_path + "/" + job->beside + "\"";
        return replace_file(r.dir_fd, r.dir_path, r.dlext, job->beside, *job->member, &job->damage);
    }
    std::string head;
    std::string error = stream_new(stage_fd, shown, r.dlext, job->name, *job->member, &job->line, &head, &job->damage);
    if (!error.empty() || job->damage) return error;
    if (job->name == "script/main.pl") job->runner = runner_script(head);
    return "";
}

// Inflates and writes the members on two threads (on a machine with a
// second core idle, a first start takes about half as long); the first
// failure stops both.
void write_members(const kyx_unpack_request& r, int stage_fd, const std::string& shown, std::vector<Job>* jobs) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i; !failed && (i = next++) < jobs->size();) {
            Job& job = (*jobs)[i];
            job.error = write_member(r, stage_fd, shown, &job);
            if (job.failed()) failed = true;
        }
    };
    std::thread helper;
    if (jobs->size() > 1) {
        try {
            helper = std::thread(work);
        } catch (...) {
            // No second thread to be had: this one does it all.
        }
    }
    work();
    if (helper.joinable()) helper.join();
}

// The one place that says whether a shared library member may go beside
// the host: never under a name the launcher keeps.
bool owned_name(const kyx_unpack_request& r, const std::string& beside) {
    std::string program = r.program;
    return kyx_launcher_owns(beside, kyx_basename(&program[0]), r.library);
}

kyx_unpack_result fill(const kyx_unpack_request& r, const Archive& archive, int stage_fd) {
    const kyx_packed& packed = archive.packed;
    const std::string shown = std::string(r.dir_path) + "/inc";
    Tree tree(stage_fd, shown);
    std::vector<Job> jobs;
    for (const kyx_zip_member& member : packed.members) {
        std::string name = member.name[0] == '/' ? member.name.substr(1) : member.name;
        if (!kyx_safe_member_name(name)) continue;
        std::string beside = member.dir ? "" : shlib_file(name, r.version, r.archname);
        if (!beside.empty() && owned_name(r, beside)) return {{kyx_contract::damage::MEMBER_OWNED, member.name}, ""};
        // A member that waits for its first use gets its directory, so that
        // the library directories are there for @INC.
        if (!member.dir && archive.list.on_demand.count(name)) {
            std::string error = beside.empty() ? tree.make_parent(name) : "";
            if (!error.empty()) return {{}, error};
            continue;
        }
        if (!beside.empty()) {
            jobs.push_back({&member, name, beside, "", "", "", "", {}});
            continue;
        }
        std::string error = member.dir ? tree.make_path(name) : tree.make_parent(name);
        if (!error.empty()) return {{}, error};
        if (!member.dir) jobs.push_back({&member, name, "", "", "", "", "", {}});
    }
    write_members(r, stage_fd, shown, &jobs);
    // Every member before the first that failed was written.
    std::string main_script;
    for (const Job& job : jobs) {
        if (job.failed()) return {job.damage, job.error};
        if (job.beside.empty()) tree.add(job.name, job.line);
        if (job.name == "script/main.pl") main_script = job.runner;
        if (!job.report.empty() && r.report) r.report->push_back(job.report);
    }
    for (const kyx_record& record : packed.records) {
        std::string name = record.name[0] == '/' ? record.name.substr(1) : record.name;
        if (name.compare(0, 6, "shlib/") == 0 || !kyx_safe_member_name(record.name)) continue;
        std::string path = ".boot/" + record.name, line;
        std::string error = tree.make_parent(path);
        if (error.empty()) error = write_new(stage_fd, shown, r.dlext, path, record.data, record.size, &line);
        if (!error.empty()) return {{}, error};
        tree.add(path, line);
    }

    std::string marker = std::string(r.identity) + "\n";
    if (!main_script.empty() && kyx_safe_member_name(main_script) && tree.has_file(main_script))
        marker += "main " + main_script + "\n";
    const std::string version = r.version, arch = r.archname;
    for (const std::string& dir : {std::string("lib"), std::string("arch"), arch, version, version + "/" + arch,
                                   std::string(), std::string(".boot")})
        if (tree.has_dir(dir)) marker += "inc " + dir + "\n";
    marker += tree.listing();
    return {{}, write_new(stage_fd, shown, r.dlext, ".complete", reinterpret_cast<const unsigned char*>(marker.data()),
                          marker.size(), nullptr)};
}

// The room the tree and the shared libraries beside the host take, each
// file rounded up to a block.
int64_t room_needed(const Archive& archive) {
    const auto blocks = [](uint64_t size) { return static_cast<int64_t>((size + 4095) / 4096 * 4096); };
    int64_t total = 0;
    for (const auto& named : archive.by_name)
        if (!archive.list.on_demand.count(named.first)) total += blocks(named.second->usize);
    for (const kyx_record& record : archive.packed.records) total += blocks(record.size);
    return total;
}

}  // namespace

kyx_unpack_result kyx_unpack_inc(const kyx_unpack_request& r) {
    kyx_damage damage;
    std::string failure;
    const Archive* archive = open_archive(r.program, &damage, &failure);
    if (!archive) return {damage, failure};

    int dir_fd = r.dir_fd;
    kyx_plat_list_dir_at(dir_fd, remove_leftover, &dir_fd);
    // What the members say they hold must fit before a byte is written.
    const int64_t needed = room_needed(*archive), room = kyx_plat_free_space(dir_fd);
    if (room >= 0 && needed > room) {
        char text[160];
        snprintf(text, sizeof text, " (the program needs %lld KiB there, %lld KiB are free)",
                 static_cast<long long>(needed >> 10), static_cast<long long>(room >> 10));
        errno = ENOSPC;
        return {{}, os_error(std::string("creation of ") + r.dir_path + "/inc failed") + text};
    }
    // The lock file or directory of older starts: the directory's own lock
    // serves now.
    kyx_plat_unlink_at(dir_fd, "inc.lock", true);
    kyx_plat_unlink_at(dir_fd, "inc.lock", false);
    const std::string inc = std::string(r.dir_path) + "/inc";
    const std::string stage = staging_name("inc", ".tmp");
    if (kyx_plat_mkdir_at(dir_fd, stage.c_str()) != 0) return {{}, os_error("creation of " + inc + " failed")};
    int stage_fd = kyx_plat_open_dir_at(dir_fd, stage.c_str());
    kyx_unpack_result result = stage_fd < 0 ? kyx_unpack_result{{}, os_error("creation of " + inc + " failed")}
                                            : fill(r, *archive, stage_fd);
    if (stage_fd >= 0) kyx_plat_close(stage_fd);
    std::string& error = result.error;

    // Whatever stands at "inc" (an older tree, or anything else) goes aside
    // first: a directory cannot be renamed over a non-empty one.
    if (!result.damage && error.empty()) {
        kyx_plat_file_info info;
        if (kyx_plat_stat_at(dir_fd, "inc", &info) == 0) {
            char old[64];
            snprintf(old, sizeof old, "inc.%u.old", kyx_plat_pid());
            if (kyx_plat_rename_at(dir_fd, "inc", old) != 0) error = os_error("replacing " + inc + " failed");
            else kyx_remove_tree_at(dir_fd, old);
        }
    }
    if (!result.damage && error.empty() && kyx_plat_rename_at(dir_fd, stage.c_str(), "inc") != 0)
        error = os_error("creation of " + inc + " failed");
    if (result.damage || !error.empty()) kyx_remove_tree_at(dir_fd, stage.c_str());
    return result;
}

namespace {

namespace kc = kyx_contract;
const size_t trailer_size = kc::TRAILER_SIZE;
const size_t zip_end_size = 22;  // the end-of-directory record without its comment

std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) out += digits[data[i] >> 4], out += digits[data[i] & 15];
    return out;
}

bool read_whole_at(int dir_fd, const char* name, std::string* text) {
    int fd = kyx_plat_open_read_at(dir_fd, name);
    if (fd < 0) return false;
    char buf[65536];
    long n;
    while ((n = kyx_plat_read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    kyx_plat_close(fd);
    return n == 0;
}

}  // namespace

std::string kyx_archive_identity(int fd) {
    kyx_plat_file_info info;
    if (kyx_plat_fstat(fd, &info) != 0 || info.size <= static_cast<int64_t>(trailer_size + zip_end_size)) return "";
    // The end-of-directory record sits right before the trailer, after a
    // comment of at most a few hundred bytes.
    const size_t size = static_cast<size_t>(info.size);
    const size_t len = size < trailer_size + 1024 ? size : trailer_size + 1024;
    std::vector<unsigned char> tail(len);
    if (kyx_plat_read_at(fd, tail.data(), len, static_cast<int64_t>(size - len)) != static_cast<long>(len)) return "";
    const unsigned char* trailer = tail.data() + len - trailer_size;
    if (!kc::starts(trailer + kc::MAGIC_OFFSET, kc::MAGIC) || !kc::starts(trailer + kc::CACHE_TAG_OFFSET, kc::CACHE_TAG))
        return "";
    const size_t zip_len = len - trailer_size;
    for (size_t at = zip_len >= 4 ? zip_len - 4 + 1 : 0; at-- > 0;) {
        if (memcmp(tail.data() + at, "PK\005\006", 4) != 0) continue;
        if (at + zip_end_size > zip_len) return "";
        return "kyx-inc-1 " + std::to_string(size) + " " + hex(trailer, trailer_size) + " " +
               hex(tail.data() + at, zip_end_size);
    }
    return "";
}

bool kyx_read_unpacked(int dir_fd, const std::string& identity, kyx_unpacked_tree* tree) {
    std::string text;
    if (identity.empty() || !read_whole_at(dir_fd, "inc/.complete", &text)) return false;
    size_t end = text.find('\n');
    if (end == std::string::npos || text.compare(0, end, identity) != 0 || end != identity.size()) return false;
    tree->main.clear();
    tree->dirs.clear();
    std::string path = "inc/";
    for (size_t at = end + 1; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const char* line = text.c_str() + at;
        const size_t n = end - at;
        if (n > 5 && !memcmp(line, "file ", 5)) {
            char* rest = nullptr;
            long long size = strtoll(line + 5, &rest, 10);
            if (rest == line + 5 || *rest != ' ') continue;
            const char* time_at = rest + 1;
            long long mtime = strtoll(time_at, &rest, 10);
            if (rest == time_at || *rest != ' ' || rest + 1 >= text.c_str() + end) continue;
            path.replace(4, std::string::npos, rest + 1, text.c_str() + end - (rest + 1));
            kyx_plat_file_info info;
            if (kyx_plat_stat_kind_at(dir_fd, path.c_str(), &info) != 0 || !info.regular || info.size != size ||
                info.mtime_ns / 1000000000 != mtime)
                return false;
        } else if (n > 5 && !memcmp(line, "main ", 5)) {
            tree->main.assign(line + 5, n - 5);
        } else if (n >= 4 && !memcmp(line, "inc ", 4)) {
            tree->dirs.emplace_back(line + 4, n - 4);
        }
    }
    return true;
}

namespace {

// Makes the directories on the way to name (a path below dir_fd) that are
// not there yet.
std::string make_dirs_at(int dir_fd, const std::string& shown, const std::string& name) {
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
        std::string dir = name.substr(0, at);
        if (kyx_plat_mkdir_at(dir_fd, dir.c_str()) == 0) continue;
        int fd = kyx_plat_open_dir_at(dir_fd, dir.c_str());
        if (fd < 0) return os_error("creation of " + shown + "/" + dir + " failed");
        kyx_plat_close(fd);
    }
    return "";
}

// Puts one member where a first start would have: a shared library beside
// the host (kept when a whole copy is there), anything else below "inc",
// written under a staging name in its directory and renamed into place;
// line gets the marker's line for a file below "inc". The directory's
// staging files that dead starts left are removed first.
std::string place_member(const kyx_unpack_request& r, const kyx_zip_member& member, const std::string& name,
                         std::string* line, kyx_damage* damage) {
    std::string beside = shlib_file(name, r.version, r.archname);
    if (!beside.empty()) {
        if (owned_name(r, beside)) {
            *damage = {kyx_contract::damage::MEMBER_OWNED, member.name};
            return "";
        }
        kyx_plat_file_info info;
        if (kyx_plat_stat_at(r.dir_fd, beside.c_str(), &info) == 0 && info.regular &&
            info.size == static_cast<int64_t>(member.usize))
            return "";
        return replace_file(r.dir_fd, r.dir_path, r.dlext, beside, member, damage);
    }
    const std::string path = "inc/" + name;
    std::string error = make_dirs_at(r.dir_fd, r.dir_path, path);
    if (!error.empty()) return error;
    const size_t slash = path.rfind('/');
    const std::string parent = std::string(r.dir_path) + "/" + path.substr(0, slash), base = path.substr(slash + 1);
    int parent_fd = kyx_plat_open_dir_at(r.dir_fd, path.substr(0, slash).c_str());
    if (parent_fd < 0) return os_error("creation of " + parent + " failed");
    kyx_plat_list_dir_at(parent_fd, remove_leftover, &parent_fd);
    error = replace_file(parent_fd, parent, r.dlext, base, member, damage);
    kyx_plat_file_info info;
    if (error.empty() && !*damage && kyx_plat_stat_kind_at(parent_fd, base.c_str(), &info) != 0)
        error = os_error("creation of " + parent + "/" + base + " failed");
    kyx_plat_close(parent_fd);
    if (error.empty() && !*damage) *line = marker_line(info, name);
    return error;
}

// What the marker says: its text, the library directories and the files.
struct Marker {
    std::string text;
    std::vector<std::string> dirs;
    std::set<std::string> files;
};

bool read_marker(int dir_fd, const std::string& identity, Marker* marker) {
    if (!read_whole_at(dir_fd, "inc/.complete", &marker->text)) return false;
    const std::string& text = marker->text;
    size_t end = text.find('\n');
    if (end != identity.size() || text.compare(0, end, identity) != 0) return false;
    for (size_t at = end + 1; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.compare(0, 4, "inc ") == 0) marker->dirs.push_back(line.substr(4));
        if (line.compare(0, 5, "file ") != 0) continue;
        size_t name = line.find(' ', line.find(' ', 5) + 1);
        if (name != std::string::npos) marker->files.insert(line.substr(name + 1));
    }
    return true;
}

// Whether a member waits under file in one of the library directories a
// marker may name, from the copy of the archive's list that the first start
// unpacked into the tree (read once): a require that nothing answers, as an
// optional module's, costs neither the lock nor a reading of the archive.
// No copy there: nothing waits (an archive without a list was unpacked
// whole, and the marker lists the copy).
bool may_wait(const kyx_unpack_request& r, const std::string& file) {
    static std::string list, read_from;
    const std::string where = std::string(r.dir_path) + "\n" + r.identity;
    if (read_from != where) {
        list.clear();
        read_whole_at(r.dir_fd, (std::string("inc/") + kyx_contract::START_LIST).c_str(), &list);
        read_from = where;
    }
    const std::string version = r.version, arch = r.archname;
    for (const std::string& dir : {std::string("lib"), std::string("arch"), arch, version, version + "/" + arch,
                                   std::string()}) {
        const std::string line = "on-demand\t" + (dir.empty() ? file : dir + "/" + file) + "\n";
        if (list.compare(0, line.size(), line) == 0 || list.find("\n" + line) != std::string::npos) return true;
    }
    return false;
}

struct Locked {
    int fd;
    explicit Locked(int dir_fd) : fd(kyx_plat_open_dir_at(dir_fd, ".")) {
        if (fd >= 0 && kyx_plat_lock(fd) != 0) {
            kyx_plat_close(fd);
            fd = -1;
        }
    }
    ~Locked() {
        if (fd < 0) return;
        kyx_plat_unlock(fd);
        kyx_plat_close(fd);
    }
};

}  // namespace

kyx_unpack_result kyx_unpack_on_demand(const kyx_unpack_request& r, const std::string& file, std::string* path) {
    path->clear();
    if (!kyx_safe_member_name(file) || !may_wait(r, file)) return {};
    kyx_damage damage;
    std::string error;
    const Archive* archive = open_archive(r.program, &damage, &error);
    if (!archive) return {damage, error};

    Locked lock(r.dir_fd);
    if (lock.fd < 0) return {{}, os_error(std::string("cannot lock ") + r.dir_path)};
    Marker marker;
    if (!read_marker(r.dir_fd, r.identity, &marker)) return {};
    std::string chosen;
    for (const std::string& dir : marker.dirs) {
        std::string name = dir.empty() ? file : dir + "/" + file;
        if (dir != ".boot" && archive->list.on_demand.count(name) && archive->by_name.count(name)) {
            chosen = name;
            break;
        }
    }
    if (chosen.empty()) return {};
    // Another start may have unpacked it while this one waited. Its
    // companions go first: a member on disk always has them.
    std::vector<std::string> todo;
    auto with = archive->list.with.find(chosen);
    if (with != archive->list.with.end()) todo = with->second;
    todo.push_back(chosen);
    std::string added;
    for (const std::string& name : todo) {
        auto member = archive->by_name.find(name);
        if (marker.files.count(name) || member == archive->by_name.end() || !kyx_safe_member_name(name)) continue;
        std::string line;
        error = place_member(r, *member->second, name, &line, &damage);
        if (!error.empty() || damage) return {damage, error};
        added += line;
        marker.files.insert(name);
    }
    if (!added.empty()) {
        if (!marker.text.empty() && marker.text.back() != '\n') marker.text += '\n';
        marker.text += added;
        const std::string inc = std::string(r.dir_path) + "/inc";
        int inc_fd = kyx_plat_open_dir_at(r.dir_fd, "inc");
        if (inc_fd < 0) return {{}, os_error("creation of " + inc + "/.complete failed")};
        std::string staging = staging_name(".complete", ".tmp");
        error = write_new(inc_fd, inc, r.dlext, staging, reinterpret_cast<const unsigned char*>(marker.text.data()),
                          marker.text.size(), nullptr);
        if (error.empty() && kyx_plat_rename_at(inc_fd, staging.c_str(), ".complete") != 0)
            error = os_error("creation of " + inc + "/.complete failed");
        if (!error.empty()) kyx_plat_unlink_at(inc_fd, staging.c_str(), false);
        kyx_plat_close(inc_fd);
        if (!error.empty()) return {{}, error};
    }
    *path = "inc/" + chosen;
    return {};
}
