// The call interposer of the utilities' tests; rules and names in
// interpose.h.  Each interposed function asks the rules whether to fail,
// records the call, and otherwise hands it to the next definition in symbol
// order (the sanitizer runtime's or the C library's), found with
// dlsym(RTLD_NEXT).  SELinux is not enabled on the build machine, so the
// libselinux calls are answered entirely from the rules' tables.
//
// The state is made on first use and never freed: calls arrive before main
// and after static destructors, and must always find it.
#include "interpose.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <selinux/selinux.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr char kRulesVariable[] = "FU_INTERPOSE";
constexpr char kLogVariable[] = "FU_INTERPOSE_LOG";
constexpr long kEveryCall = -1;
// An errno value no call uses: "return 0 instead of calling".
constexpr int kReturnZero = 0;

enum Call {
    kRead,
    kWrite,
    kReaddir,
    kFchdir,
    kRename,
    kMkdir,
    kStat,
    kLstat,
    kFstat,
    kFstatat,
    kLinkat,
    kLinkatFollow,
    kFcntl,
    kDupfdCloexec,
    kUtimensat,
    kUtimensatAt,
    kFutimens,
    kFutimesat,
    kUtimes,
    kFiemap,
    kGetfilecon,
    kLgetfilecon,
    kFgetfilecon,
    kSetfscreatecon,
    kGetfscreatecon,
    kFsetfilecon,
    kLsetfilecon,
    kSetfilecon,
    kMatchpathconInitPrefix,
    kMatchpathcon,
    kAclGetFile,
    kAclGetFd,
    kAclSetFile,
    kAclSetFd,
    kAclDeleteDefFile,
    kAclFromMode,
    kCallCount
};

const char* const kCallNames[kCallCount] = {"read",
                                            "write",
                                            "readdir",
                                            "fchdir",
                                            "rename",
                                            "mkdir",
                                            "stat",
                                            "lstat",
                                            "fstat",
                                            "fstatat",
                                            "linkat",
                                            "linkat_follow",
                                            "fcntl",
                                            "dupfd_cloexec",
                                            "utimensat",
                                            "utimensat_at",
                                            "futimens",
                                            "futimesat",
                                            "utimes",
                                            "fiemap",
                                            "getfilecon",
                                            "lgetfilecon",
                                            "fgetfilecon",
                                            "setfscreatecon",
                                            "getfscreatecon",
                                            "fsetfilecon",
                                            "lsetfilecon",
                                            "setfilecon",
                                            "matchpathcon_init_prefix",
                                            "matchpathcon",
                                            "acl_get_file",
                                            "acl_get_fd",
                                            "acl_set_file",
                                            "acl_set_fd",
                                            "acl_delete_def_file",
                                            "acl_from_mode"};

struct ErrorName {
    const char* name;
    int value;
};

const ErrorName kErrorNames[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},   {"EIO", EIO},
    {"EBADF", EBADF},     {"ENOMEM", ENOMEM},   {"EACCES", EACCES},
    {"EFAULT", EFAULT},   {"EEXIST", EEXIST},   {"EXDEV", EXDEV},
    {"ENOTDIR", ENOTDIR}, {"EINVAL", EINVAL},   {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},     {"ENOSYS", ENOSYS},   {"ELOOP", ELOOP},
    {"ENODATA", ENODATA}, {"ENOTSUP", ENOTSUP}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"ESTALE", ESTALE},   {"EINTR", EINTR},     {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOTTY", ENOTTY},   {"EAGAIN", EAGAIN},
};

struct Rule {
    Call call;
    int error;
    long after;
    long times;
    std::string match;
    long seen = 0;
};

struct Labels {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string fallback;  // empty: the built-in default

    const std::string* find(const std::string& name) const {
        for (const auto& entry : entries) {
            if (entry.first == name) {
                return &entry.second;
            }
        }
        return fallback.empty() ? nullptr : &fallback;
    }
    void set(const std::string& name, const std::string& context) {
        for (auto& entry : entries) {
            if (entry.first == name) {
                entry.second = context;
                return;
            }
        }
        entries.emplace_back(name, context);
    }
};

struct State {
    bool loaded = false;
    std::vector<Rule> rules;
    bool watched[kCallCount] = {};
    long counts[kCallCount] = {};
    bool seconds_only = false;
    std::string seconds_match;  // empty: every file
    int selinux_enabled = 0;
    Labels file_contexts;
    Labels path_matches;
    std::string fscreate;
    bool fscreate_set = false;
    std::string log;
    // fiemap:N:ACTION rules: the answer of the N-th FIEMAP request (from 0)
    // is rewritten.
    std::vector<std::pair<long, std::string>> fiemap_rewrites;
    long fiemap_calls = 0;
};

State& state();

int parse_error(const std::string& text) {
    for (const auto& entry : kErrorNames) {
        if (text == entry.name) {
            return entry.value;
        }
    }
    return atoi(text.c_str());
}

int find_call(const std::string& name) {
    for (int i = 0; i < kCallCount; ++i) {
        if (name == kCallNames[i]) {
            return i;
        }
    }
    fprintf(stderr, "interpose: unknown call %s\n", name.c_str());
    abort();
}

std::vector<std::string> split(const std::string& text, char separator, size_t limit) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < limit) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            break;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The table rows con:NAME=CTX and match:NAME=CTX.
void parse_label(Labels& labels, const std::string& body) {
    size_t equals = body.find('=');
    std::string name = body.substr(0, equals);
    std::string context = equals == std::string::npos ? "" : body.substr(equals + 1);
    if (name == "*") {
        labels.fallback = context;
    } else {
        labels.set(name, context);
    }
}

void parse_fail(State& s, const std::string& body) {
    constexpr size_t kFailFields = 5;
    std::vector<std::string> fields = split(body, ':', kFailFields);
    Rule rule{static_cast<Call>(find_call(fields[0])), 0, 0, kEveryCall, ""};
    rule.error = fields.size() > 1 ? parse_error(fields[1]) : EIO;
    if (fields.size() > 2 && !fields[2].empty()) {
        rule.after = atol(fields[2].c_str());
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        rule.times = atol(fields[3].c_str());
    }
    if (fields.size() > 4) {
        rule.match = fields[4];
    }
    s.rules.push_back(rule);
}

void parse_rule(State& s, const std::string& text) {
    size_t colon = text.find(':');
    std::string kind = text.substr(0, colon);
    std::string body = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "fail") {
        parse_fail(s, body);
    } else if (kind == "watch") {
        s.watched[find_call(body)] = true;
    } else if (kind == "seconds") {
        s.seconds_only = true;
        s.seconds_match = body;
    } else if (kind == "fiemap") {
        std::vector<std::string> fields = split(body, ':', 2);
        s.fiemap_rewrites.emplace_back(atol(fields[0].c_str()), fields.size() > 1 ? fields[1] : "");
    } else if (kind == "selinux") {
        s.selinux_enabled = atoi(body.c_str());
    } else if (kind == "con") {
        parse_label(s.file_contexts, body);
    } else if (kind == "match") {
        parse_label(s.path_matches, body);
    } else if (!kind.empty()) {
        fprintf(stderr, "interpose: unknown rule %s\n", text.c_str());
        abort();
    }
}

void reload(State& s) {
    s = State();
    s.loaded = true;
    const char* rules = getenv(kRulesVariable);
    if (rules == nullptr) {
        return;
    }
    for (const std::string& rule : split(rules, ';', std::string::npos)) {
        parse_rule(s, rule);
    }
}

State& state() {
    static State* instance = new State();
    if (!instance->loaded) {
        reload(*instance);
    }
    return *instance;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The next definition of an ACL call.  A binary that does not link libacl
// itself (the unit tests) gets the library loaded here, so that the ACL layer
// runs against the real thing.
template <typename Function>
Function real_acl(const char* name) {
    if (void* next = dlsym(RTLD_NEXT, name)) {
        return reinterpret_cast<Function>(next);
    }
    static void* library = dlopen("libacl.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "interpose: dlopen libacl.so.1: %s\n", dlerror());
        abort();
    }
    return reinterpret_cast<Function>(dlsym(library, name));
}

// The rule that makes this call fail, counted; nullptr lets it through.
const Rule* failing_rule(Call call, const char* name, int fd) {
    State& s = state();
    for (Rule& rule : s.rules) {
        if (rule.call != call) {
            continue;
        }
        if (!rule.match.empty()) {
            bool matched = name != nullptr ? strstr(name, rule.match.c_str()) != nullptr
                                           : fd == atoi(rule.match.c_str());
            if (!matched) {
                continue;
            }
        }
        long index = rule.seen++;
        if (index >= rule.after && (rule.times == kEveryCall || index < rule.after + rule.times)) {
            return &rule;
        }
    }
    return nullptr;
}

void append_log_file(const std::string& line) {
    const char* file = getenv(kLogVariable);
    if (file == nullptr) {
        return;
    }
    static auto real_open = real<int (*)(const char*, int, ...)>("open");
    static auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    int fd = real_open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)real_write(fd, line.data(), line.size());
        close(fd);
    }
}

void record(Call call, const char* format, ...) __attribute__((format(printf, 2, 3)));
void record(Call call, const char* format, ...) {
    State& s = state();
    ++s.counts[call];
    if (!s.watched[call]) {
        return;
    }
    constexpr size_t kLineSize = 8192;
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string text = std::string(kCallNames[call]) + " " + line + "\n";
    s.log += text;
    append_log_file(text);
}

// -1 with the rule's errno, or 0 for the "transfer nothing" rule.
int fail_with(const Rule* rule) {
    if (rule->error == kReturnZero) {
        return 0;
    }
    errno = rule->error;
    return -1;
}

std::string name_text(const char* name) {
    return name != nullptr ? name : "-";
}

// A name given to a *at call that is resolved against its descriptor.  The
// C library declares these names non-null, but the kernel accepts a null one.
bool is_relative_name(const char* name) {
    return name != nullptr && name[0] != '/';
}

std::string dir_text(int dir) {
    return dir == AT_FDCWD ? "AT_FDCWD" : std::to_string(dir);
}

std::string time_text(const timespec& t) {
    if (t.tv_nsec == UTIME_NOW) {
        return "NOW";
    }
    if (t.tv_nsec == UTIME_OMIT) {
        return "OMIT";
    }
    char text[64];
    snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
    return text;
}

std::string times_text(const timespec* times) {
    if (times == nullptr) {
        return "NULL";
    }
    return time_text(times[0]) + " " + time_text(times[1]);
}

std::string timevals_text(const timeval* times) {
    if (times == nullptr) {
        return "NULL";
    }
    char text[128];
    snprintf(text, sizeof text, "%lld.%06ld %lld.%06ld", static_cast<long long>(times[0].tv_sec),
             times[0].tv_usec, static_cast<long long>(times[1].tv_sec), times[1].tv_usec);
    return text;
}

std::string fd_name(int fd);

// Whether the file `name` lives on the emulated 1-second file system.
bool cuts_seconds(const char* name) {
    const State& s = state();
    if (!s.seconds_only) {
        return false;
    }
    return s.seconds_match.empty() ||
           (name != nullptr && strstr(name, s.seconds_match.c_str()) != nullptr);
}

bool cuts_seconds(int fd) {
    return state().seconds_only && cuts_seconds(fd_name(fd).c_str());
}

// What a file system with 1-second times shows of a file's times.
template <typename Stat>
void cut_stat(bool cut, Stat* st) {
    if (cut) {
        st->st_atim.tv_nsec = 0;
        st->st_mtim.tv_nsec = 0;
        st->st_ctim.tv_nsec = 0;
    }
}

// The times a file system with 1-second times would store.
const timespec* cut_to_seconds(bool cut_wanted, const timespec* times, timespec* cut) {
    if (!cut_wanted) {
        return times;
    }
    for (int i = 0; i < 2; ++i) {
        if (times == nullptr || times[i].tv_nsec == UTIME_NOW) {
            clock_gettime(CLOCK_REALTIME, &cut[i]);
            cut[i].tv_nsec = 0;
        } else {
            cut[i] = times[i];
            if (cut[i].tv_nsec != UTIME_OMIT) {
                cut[i].tv_nsec = 0;
            }
        }
    }
    return cut;
}

const timeval* cut_to_seconds(bool cut_wanted, const timeval* times, timeval* cut) {
    if (!cut_wanted || times == nullptr) {
        return times;
    }
    cut[0] = times[0];
    cut[1] = times[1];
    cut[0].tv_usec = 0;
    cut[1].tv_usec = 0;
    return cut;
}

std::string fd_name(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        return "";
    }
    return std::string(target, static_cast<size_t>(length));
}

// getfilecon and its forms, from the context table.
int answer_context(const std::string& name, char** context) {
    *context = nullptr;
    const std::string* answer = state().file_contexts.find(name);
    if (answer == nullptr) {
        errno = ENOTSUP;
        return -1;
    }
    if (*answer == "@empty") {
        *context = strdup("");
        return 0;
    }
    if (!answer->empty() && (*answer)[0] == '!') {
        errno = parse_error(answer->substr(1));
        return -1;
    }
    *context = strdup(answer->c_str());
    return static_cast<int>(answer->size());
}

}  // namespace

void interpose_configure(const char* rules) {
    if (rules == nullptr || rules[0] == '\0') {
        unsetenv(kRulesVariable);
    } else {
        setenv(kRulesVariable, rules, 1);
    }
    reload(state());
}

void interpose_reset() {
    interpose_configure(nullptr);
}

long interpose_count(const char* call) {
    return state().counts[find_call(call)];
}

std::string interpose_log() {
    return state().log;
}

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    record(kRead, "%d %zu", fd, count);
    if (const Rule* rule = failing_rule(kRead, nullptr, fd)) {
        return fail_with(rule);
    }
    return next(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    record(kWrite, "%d %zu", fd, count);
    if (const Rule* rule = failing_rule(kWrite, nullptr, fd)) {
        return fail_with(rule);
    }
    return next(fd, buffer, count);
}

// false when the rules make this readdir fail (errno set).
static bool readdir_passes(DIR* stream) {
    record(kReaddir, "%d", dirfd(stream));
    if (const Rule* rule = failing_rule(kReaddir, nullptr, dirfd(stream))) {
        errno = rule->error;
        return false;
    }
    return true;
}

dirent* readdir(DIR* stream) {
    static auto next = real<dirent* (*)(DIR*)>("readdir");
    return readdir_passes(stream) ? next(stream) : nullptr;
}

dirent64* readdir64(DIR* stream) {
    static auto next = real<dirent64* (*)(DIR*)>("readdir64");
    return readdir_passes(stream) ? next(stream) : nullptr;
}

int fchdir(int fd) {
    static auto next = real<int (*)(int)>("fchdir");
    record(kFchdir, "%d", fd);
    if (const Rule* rule = failing_rule(kFchdir, nullptr, fd)) {
        return fail_with(rule);
    }
    return next(fd);
}

int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    record(kRename, "%s %s", from, to);
    if (const Rule* rule = failing_rule(kRename, from, -1)) {
        return fail_with(rule);
    }
    return next(from, to);
}

int mkdir(const char* name, mode_t mode) {
    static auto next = real<int (*)(const char*, mode_t)>("mkdir");
    record(kMkdir, "%s %04o", name, static_cast<unsigned>(mode));
    if (const Rule* rule = failing_rule(kMkdir, name, -1)) {
        return fail_with(rule);
    }
    return next(name, mode);
}

#define INTERPOSE_STAT(symbol, call, kind)                                    \
    int symbol(const char* name, struct kind* buffer) {                       \
        static auto next = real<int (*)(const char*, struct kind*)>(#symbol); \
        record(call, "%s", name);                                             \
        if (const Rule* rule = failing_rule(call, name, -1)) {                \
            return fail_with(rule);                                           \
        }                                                                     \
        int result = next(name, buffer);                                      \
        cut_stat(result == 0 && cuts_seconds(name), buffer);                  \
        return result;                                                        \
    }

INTERPOSE_STAT(stat, kStat, stat)
INTERPOSE_STAT(stat64, kStat, stat64)
INTERPOSE_STAT(lstat, kLstat, stat)
INTERPOSE_STAT(lstat64, kLstat, stat64)

#define INTERPOSE_FSTAT(symbol, kind)                                 \
    int symbol(int fd, struct kind* buffer) {                         \
        static auto next = real<int (*)(int, struct kind*)>(#symbol); \
        record(kFstat, "%d", fd);                                     \
        if (const Rule* rule = failing_rule(kFstat, nullptr, fd)) {   \
            return fail_with(rule);                                   \
        }                                                             \
        int result = next(fd, buffer);                                \
        cut_stat(result == 0 && cuts_seconds(fd), buffer);            \
        return result;                                                \
    }

INTERPOSE_FSTAT(fstat, stat)
INTERPOSE_FSTAT(fstat64, stat64)

#define INTERPOSE_FSTATAT(symbol, kind)                                                      \
    int symbol(int dir, const char* name, struct kind* buffer, int flags) {                  \
        static auto next = real<int (*)(int, const char*, struct kind*, int)>(#symbol);      \
        record(kFstatat, "%s %s %d", dir_text(dir).c_str(), name_text(name).c_str(), flags); \
        if (const Rule* rule = failing_rule(kFstatat, name, -1)) {                           \
            return fail_with(rule);                                                          \
        }                                                                                    \
        int result = next(dir, name, buffer, flags);                                         \
        cut_stat(result == 0 && cuts_seconds(name), buffer);                                 \
        return result;                                                                       \
    }

INTERPOSE_FSTATAT(fstatat, stat)
INTERPOSE_FSTATAT(fstatat64, stat64)

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    record(kLinkat, "%s %s %s %s %d", dir_text(from_dir).c_str(), from, dir_text(to_dir).c_str(),
           to, flags);
    if (const Rule* rule = failing_rule(kLinkat, from, -1)) {
        return fail_with(rule);
    }
    if ((flags & AT_SYMLINK_FOLLOW) != 0) {
        record(kLinkatFollow, "%s %s", from, to);
        if (const Rule* rule = failing_rule(kLinkatFollow, from, -1)) {
            return fail_with(rule);
        }
    }
    return next(from_dir, from, to_dir, to, flags);
}

using FcntlFunction = int (*)(int, int, ...);

static int interposed_fcntl(FcntlFunction next, int fd, int command, void* argument) {
    record(kFcntl, "%d %d", fd, command);
    if (const Rule* rule = failing_rule(kFcntl, nullptr, fd)) {
        return fail_with(rule);
    }
    if (command == F_DUPFD_CLOEXEC) {
        record(kDupfdCloexec, "%d", fd);
        if (const Rule* rule = failing_rule(kDupfdCloexec, nullptr, fd)) {
            return fail_with(rule);
        }
    }
    return next(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    static auto next = real<FcntlFunction>("fcntl");
    return interposed_fcntl(next, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    static auto next = real<FcntlFunction>("fcntl64");
    return interposed_fcntl(next, fd, command, argument);
}

int utimensat(int dir, const char* name, const struct timespec times[2], int flags) {
    static auto next = real<int (*)(int, const char*, const timespec*, int)>("utimensat");
    record(kUtimensat, "%s %s %s %d", dir_text(dir).c_str(), name_text(name).c_str(),
           times_text(times).c_str(), flags);
    if (const Rule* rule = failing_rule(kUtimensat, name, -1)) {
        return fail_with(rule);
    }
    if (dir != AT_FDCWD && is_relative_name(name)) {
        record(kUtimensatAt, "%d %s %s %d", dir, name, times_text(times).c_str(), flags);
        if (const Rule* rule = failing_rule(kUtimensatAt, name, -1)) {
            return fail_with(rule);
        }
    }
    timespec cut[2];
    std::string full =
        dir == AT_FDCWD || !is_relative_name(name) ? name_text(name) : fd_name(dir) + "/" + name;
    return next(dir, name, cut_to_seconds(cuts_seconds(full.c_str()), times, cut), flags);
}

int futimens(int fd, const struct timespec times[2]) {
    static auto next = real<int (*)(int, const timespec*)>("futimens");
    record(kFutimens, "%d %s", fd, times_text(times).c_str());
    if (const Rule* rule = failing_rule(kFutimens, nullptr, fd)) {
        return fail_with(rule);
    }
    timespec cut[2];
    return next(fd, cut_to_seconds(cuts_seconds(fd), times, cut));
}

int futimesat(int dir, const char* name, const struct timeval times[2]) {
    static auto next = real<int (*)(int, const char*, const timeval*)>("futimesat");
    record(kFutimesat, "%s %s %s", dir_text(dir).c_str(), name_text(name).c_str(),
           timevals_text(times).c_str());
    if (const Rule* rule = failing_rule(kFutimesat, name, dir)) {
        return fail_with(rule);
    }
    timeval cut[2];
    bool wanted = name != nullptr ? cuts_seconds(name) : cuts_seconds(dir);
    return next(dir, name, cut_to_seconds(wanted, times, cut));
}

int utimes(const char* name, const struct timeval times[2]) {
    static auto next = real<int (*)(const char*, const timeval*)>("utimes");
    record(kUtimes, "%s %s", name, timevals_text(times).c_str());
    if (const Rule* rule = failing_rule(kUtimes, name, -1)) {
        return fail_with(rule);
    }
    timeval cut[2];
    return next(name, cut_to_seconds(cuts_seconds(name), times, cut));
}

// Rewrites a FIEMAP answer: "overlap" adds a copy of the final extent moved
// by half its length (overlapping it and reaching beyond it); "inside" adds
// its first half again (wholly inside what is mapped); "cut" keeps
// only the first extent, no longer marked last, so that the caller asks again.
static void rewrite_fiemap(struct fiemap* map, const std::string& action) {
    if (map->fm_mapped_extents == 0) {
        return;
    }
    struct fiemap_extent* extents = map->fm_extents;
    if (action == "overlap" && map->fm_mapped_extents < map->fm_extent_count) {
        struct fiemap_extent copy = extents[map->fm_mapped_extents - 1];
        copy.fe_logical += copy.fe_length / 2;
        extents[map->fm_mapped_extents++] = copy;
    } else if (action == "inside" && map->fm_mapped_extents < map->fm_extent_count) {
        struct fiemap_extent copy = extents[map->fm_mapped_extents - 1];
        copy.fe_length /= 2;
        copy.fe_flags &= ~FIEMAP_EXTENT_LAST;
        extents[map->fm_mapped_extents++] = copy;
    } else if (action == "cut") {
        map->fm_mapped_extents = 1;
        extents[0].fe_flags &= ~FIEMAP_EXTENT_LAST;
    }
}

int ioctl(int fd, unsigned long request, ...) {
    static auto next = real<int (*)(int, unsigned long, ...)>("ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == FS_IOC_FIEMAP) {
        record(kFiemap, "%d", fd);
        if (const Rule* rule = failing_rule(kFiemap, nullptr, fd)) {
            return fail_with(rule);
        }
        State& s = state();
        long call = s.fiemap_calls++;
        int result = next(fd, request, argument);
        for (const auto& [index, action] : s.fiemap_rewrites) {
            if (result == 0 && index == call) {
                rewrite_fiemap(static_cast<struct fiemap*>(argument), action);
            }
        }
        return result;
    }
    return next(fd, request, argument);
}

int is_selinux_enabled(void) {
    return state().selinux_enabled;
}

int getfilecon(const char* name, char** context) {
    record(kGetfilecon, "%s", name);
    if (const Rule* rule = failing_rule(kGetfilecon, name, -1)) {
        return fail_with(rule);
    }
    return answer_context(name, context);
}

int lgetfilecon(const char* name, char** context) {
    record(kLgetfilecon, "%s", name);
    if (const Rule* rule = failing_rule(kLgetfilecon, name, -1)) {
        return fail_with(rule);
    }
    return answer_context(name, context);
}

int fgetfilecon(int fd, char** context) {
    record(kFgetfilecon, "%d", fd);
    if (const Rule* rule = failing_rule(kFgetfilecon, nullptr, fd)) {
        return fail_with(rule);
    }
    return answer_context(fd_name(fd), context);
}

int setfscreatecon(const char* context) {
    record(kSetfscreatecon, "%s", name_text(context).c_str());
    if (const Rule* rule = failing_rule(kSetfscreatecon, context, -1)) {
        return fail_with(rule);
    }
    State& s = state();
    s.fscreate_set = context != nullptr;
    s.fscreate = context != nullptr ? context : "";
    return 0;
}

int getfscreatecon(char** context) {
    record(kGetfscreatecon, "%s", "");
    if (const Rule* rule = failing_rule(kGetfscreatecon, nullptr, -1)) {
        return fail_with(rule);
    }
    State& s = state();
    *context = s.fscreate_set ? strdup(s.fscreate.c_str()) : nullptr;
    return 0;
}

int fsetfilecon(int fd, const char* context) {
    record(kFsetfilecon, "%d %s", fd, context);
    if (const Rule* rule = failing_rule(kFsetfilecon, nullptr, fd)) {
        return fail_with(rule);
    }
    state().file_contexts.set(fd_name(fd), context);
    return 0;
}

int lsetfilecon(const char* name, const char* context) {
    record(kLsetfilecon, "%s %s", name, context);
    if (const Rule* rule = failing_rule(kLsetfilecon, name, -1)) {
        return fail_with(rule);
    }
    state().file_contexts.set(name, context);
    return 0;
}

int setfilecon(const char* name, const char* context) {
    record(kSetfilecon, "%s %s", name, context);
    if (const Rule* rule = failing_rule(kSetfilecon, name, -1)) {
        return fail_with(rule);
    }
    state().file_contexts.set(name, context);
    return 0;
}

int matchpathcon_init_prefix(const char* path, const char* prefix) {
    record(kMatchpathconInitPrefix, "%s %s", name_text(path).c_str(), name_text(prefix).c_str());
    if (const Rule* rule = failing_rule(kMatchpathconInitPrefix, prefix, -1)) {
        return fail_with(rule);
    }
    return 0;
}

int matchpathcon(const char* name, mode_t mode, char** context) {
    record(kMatchpathcon, "%s %04o", name, static_cast<unsigned>(mode));
    if (const Rule* rule = failing_rule(kMatchpathcon, name, -1)) {
        return fail_with(rule);
    }
    const std::string* answer = state().path_matches.find(name);
    if (answer == nullptr) {
        errno = ENOENT;
        return -1;
    }
    *context = strdup(answer->c_str());
    return 0;
}

void freecon(char* context) {
    free(context);
}

acl_t acl_get_file(const char* name, acl_type_t type) {
    static auto next = real_acl<acl_t (*)(const char*, acl_type_t)>("acl_get_file");
    record(kAclGetFile, "%s %#x", name, type);
    if (const Rule* rule = failing_rule(kAclGetFile, name, -1)) {
        errno = rule->error;
        return nullptr;
    }
    return next(name, type);
}

acl_t acl_get_fd(int fd) {
    static auto next = real_acl<acl_t (*)(int)>("acl_get_fd");
    record(kAclGetFd, "%d", fd);
    if (const Rule* rule = failing_rule(kAclGetFd, nullptr, fd)) {
        errno = rule->error;
        return nullptr;
    }
    return next(fd);
}

int acl_set_file(const char* name, acl_type_t type, acl_t acl) {
    static auto next = real_acl<int (*)(const char*, acl_type_t, acl_t)>("acl_set_file");
    record(kAclSetFile, "%s %#x", name, type);
    if (const Rule* rule = failing_rule(kAclSetFile, name, -1)) {
        return fail_with(rule);
    }
    return next(name, type, acl);
}

int acl_set_fd(int fd, acl_t acl) {
    static auto next = real_acl<int (*)(int, acl_t)>("acl_set_fd");
    record(kAclSetFd, "%d", fd);
    if (const Rule* rule = failing_rule(kAclSetFd, nullptr, fd)) {
        return fail_with(rule);
    }
    return next(fd, acl);
}

int acl_delete_def_file(const char* name) {
    static auto next = real_acl<int (*)(const char*)>("acl_delete_def_file");
    record(kAclDeleteDefFile, "%s", name);
    if (const Rule* rule = failing_rule(kAclDeleteDefFile, name, -1)) {
        return fail_with(rule);
    }
    return next(name);
}

acl_t acl_from_mode(mode_t mode) {
    static auto next = real_acl<acl_t (*)(mode_t)>("acl_from_mode");
    record(kAclFromMode, "%04o", static_cast<unsigned>(mode));
    if (const Rule* rule = failing_rule(kAclFromMode, nullptr, -1)) {
        errno = rule->error;
        return nullptr;
    }
    return next(mode);
}

// Passed through only, so that binaries without libacl of their own link.
int acl_free(void* object) {
    static auto next = real_acl<int (*)(void*)>("acl_free");
    return next(object);
}

int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry) {
    static auto next = real_acl<int (*)(acl_t, int, acl_entry_t*)>("acl_get_entry");
    return next(acl, entry_id, entry);
}

int acl_get_tag_type(acl_entry_t entry, acl_tag_t* tag) {
    static auto next = real_acl<int (*)(acl_entry_t, acl_tag_t*)>("acl_get_tag_type");
    return next(entry, tag);
}

}  // extern "C"
