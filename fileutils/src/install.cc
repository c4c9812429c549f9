// install: copies files into place or makes directories, setting modes,
// owner and group.  main reads the options into the install settings, makes
// the checks on them in a fixed order (each refusal exits 1 before anything
// is created), and takes one of four roads: -d makes directories; a target
// directory (-t, or a last operand that is one) receives every source; -D
// makes DEST's ancestors first; otherwise SOURCE is installed as DEST.
#include "install.h"

#include <error.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <selinux/selinux.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argmatch.h"
#include "backup_name.h"
#include "copy.h"
#include "fname.h"
#include "i18n.h"
#include "messages.h"
#include "mkdir_parents.h"
#include "modechange.h"
#include "quote.h"
#include "savewd.h"
#include "source_map.h"
#include "stream_close.h"
#include "xalloc.h"
#include "xstrtol.h"

namespace {

constexpr mode_t kDefaultMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;  // 0755
constexpr mode_t kAllModeBits = 07777;
constexpr uint32_t kNoId = 0xffffffff;
// Mode bits outside the permissions and the file type: -C cannot compare
// a destination given such bits.
constexpr uint32_t kNonPermissionBits = 0xffff0e00;
// Copies are created private; the final mode comes from install_file_mode.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;

constexpr char kPackage[] = "Zelm tamblo";
constexpr char kVersion[] = "8.20";
constexpr char kAuthor[] = "the Zelm tamblo developers";
constexpr char kBugAddress[] = "<bugs@zelm-tamblo.example.org>";
constexpr char kHomePage[] = "https://zelm-tamblo.example.org/";
constexpr char kGeneralHelpPage[] = "https://zelm-tamblo.example.org/help/";
constexpr char kTranslationAddress[] = "<translations@zelm-tamblo.example.org>";

// Values of the long options without a short letter.
enum LongOnlyOption {
    PRESERVE_CONTEXT_OPTION = CHAR_MAX + 1,
    STRIP_PROGRAM_OPTION,
    HELP_OPTION = CHAR_MIN - 2,
    VERSION_OPTION = CHAR_MIN - 3,
};

// Messages too long to share a line with their call.
constexpr char kIgnoringPreserveContext[] =
    N_("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled");
constexpr char kIgnoringContext[] =
    N_("WARNING: ignoring --context (-Z); this kernel is not SELinux-enabled");
constexpr char kCompareIgnored[] =
    N_("the --compare (-C) option is ignored when you specify a mode with non-permission bits");

const char kShortOptions[] = "bcCsDdg:m:o:pt:TvS:Z:";

const option kLongOptions[] = {
    {"backup", optional_argument, nullptr, 'b'},
    {"compare", no_argument, nullptr, 'C'},
    {"context", required_argument, nullptr, 'Z'},
    {"directory", no_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"target-directory", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

// What the options say beyond the process-wide settings.
struct CommandLine {
    bool make_backups = false;
    const char* backup_control = nullptr;
    const char* suffix_text = nullptr;
    const char* mode_text = nullptr;
    const char* target_directory = nullptr;
    bool no_target_directory = false;
    bool make_ancestors = false;
    bool strip_program_given = false;
    const char* context_text = nullptr;
};

}  // namespace

mode_t install_file_mode = kDefaultMode;
mode_t install_dir_mode = kDefaultMode;
mode_t install_dir_mode_bits = kAllModeBits;
const char* install_owner_name = nullptr;
const char* install_group_name = nullptr;
uid_t install_owner_id = kNoId;
gid_t install_group_id = kNoId;
bool install_strip = false;
const char* install_strip_program = "strip";
bool install_dirs_only = false;
bool install_compare = false;
bool install_selinux_enabled = false;
bool install_default_context = true;

namespace {

// Writes "PROGRAM: TEXT\n" to `stream` (the verbose directory notes).
void prog_printf_line(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void prog_printf_line(FILE* stream, const char* format, ...) {
    fprintf(stream, "%s: ", current_program_name);
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fputc('\n', stream);
}

const char* program_base_name() {
    return fname_last_component(current_program_name);
}

void print_help_closing() {
    const char* base = program_base_name();
    printf("\n");
    printf(_("Report %s bugs to %s\n"), base, kBugAddress);
    printf(_("%s home page: <%s>\n"), kPackage, kHomePage);
    printf(_("General help using Zelm software: <%s>\n"), kGeneralHelpPage);
    // English needs no translation report; every other locale gets the address.
    const char* messages_locale = setlocale(LC_MESSAGES, nullptr);
    if (messages_locale != nullptr && strncmp(messages_locale, "en_", 3) != 0) {
        printf(_("Report %s translation bugs to %s\n"), base, kTranslationAddress);
    }
    printf(_("For complete documentation, run: info tamblo '%s invocation'\n"), base);
}

[[noreturn]] void install_usage(int status) {
    if (status != EXIT_SUCCESS) {
        fprintf(stderr, _("Try '%s --help' for more information.\n"), current_program_name);
        exit(status);
    }
    const char* name = current_program_name;
    printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
           name, name, name, name);
    fputs(_("\n"
            "This install program copies files (often just compiled) into destination\n"
            "locations you choose.  If you want to download and install a ready-to-use\n"
            "package on a Zelm/Linux system, you should instead be using a package manager\n"
            "like yum(1) or apt-get(1).\n"
            "\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"
            "\n"),
          stdout);
    fputs(_("Mandatory arguments to long options are mandatory for short options too.\n"), stdout);
    fputs(_("      --backup[=CONTROL]  make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -C, --compare       compare each pair of source and destination files, and\n"
            "                        in some cases, do not modify the destination at all\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "                        components of the specified directories\n"),
          stdout);
    fputs(_("  -D                  create all leading components of DEST except the last,\n"
            "                        then copy SOURCE to DEST\n"
            "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"),
          stdout);
    fputs(_("  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "                        to corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "      --strip-program=PROGRAM  program used to strip binaries\n"
            "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"
            "  -v, --verbose       print the name of each directory as it is created\n"),
          stdout);
    fputs(_("      --preserve-context  preserve SELinux security context\n"
            "  -Z, --context=CONTEXT  set SELinux security context of files and directories\n"),
          stdout);
    fputs(_("      --help     display this help and exit\n"), stdout);
    fputs(_("      --version  output version information and exit\n"), stdout);
    fputs(_("\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"),
          stdout);
    fputs(_("  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"),
          stdout);
    print_help_closing();
    exit(EXIT_SUCCESS);
}

[[noreturn]] void usage_error(const char* message) {
    error(0, 0, "%s", message);
    install_usage(EXIT_FAILURE);
}

void install_announce_dir(const char* dir, void* data) {
    const auto* options = static_cast<const CopyOptions*>(data);
    if (options->verbose) {
        prog_printf_line(stdout, _("creating directory %s"), quote_for_message(dir));
    }
}

int install_make_parent(const char* dir, const char* component, void* data) {
    int result = mkdir(component, kDefaultMode);
    if (result == 0) {
        install_announce_dir(dir, data);
    }
    return result;
}

int install_dir_operand(char* dir, SaveWd* wd, void* data) {
    bool made = mkdir_with_parents(dir, wd, install_make_parent, data, install_dir_mode,
                                   install_announce_dir, install_dir_mode_bits, install_owner_id,
                                   install_group_id, false);
    return made ? EXIT_SUCCESS : EXIT_FAILURE;
}

// -t DIRECTORY: refused twice, and the directory must exist.
void set_target_directory(CommandLine& line, const char* directory) {
    if (line.target_directory != nullptr) {
        error(EXIT_FAILURE, 0, _("multiple target directories specified"));
    }
    struct stat st;
    if (stat(directory, &st) != 0) {
        error(EXIT_FAILURE, errno, _("accessing %s"), quote_for_message(directory));
    }
    if (!S_ISDIR(st.st_mode)) {
        error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote_for_message(directory));
    }
    line.target_directory = directory;
}

void read_options(int argc, char** argv, CommandLine& line, CopyOptions& copy) {
    int c;
    while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'b':
                line.make_backups = true;
                if (optarg != nullptr) {
                    line.backup_control = optarg;
                }
                break;
            case 'c':
                break;
            case 'C':
                install_compare = true;
                break;
            case 's':
                install_strip = true;
                // The strip child must be waited for, whatever the caller set.
                signal(SIGCHLD, SIG_DFL);
                break;
            case STRIP_PROGRAM_OPTION:
                install_strip_program = checked_strdup(optarg);
                line.strip_program_given = true;
                break;
            case 'd':
                install_dirs_only = true;
                break;
            case 'D':
                line.make_ancestors = true;
                break;
            case 'g':
                install_group_name = optarg;
                break;
            case 'm':
                line.mode_text = optarg;
                break;
            case 'o':
                install_owner_name = optarg;
                break;
            case 'p':
                copy.preserve_timestamps = true;
                break;
            case 'S':
                line.make_backups = true;
                line.suffix_text = optarg;
                break;
            case 't':
                set_target_directory(line, optarg);
                break;
            case 'T':
                line.no_target_directory = true;
                break;
            case 'v':
                copy.verbose = true;
                break;
            case PRESERVE_CONTEXT_OPTION:
                if (!install_selinux_enabled) {
                    error(0, 0, _(kIgnoringPreserveContext));
                    break;
                }
                copy.preserve_context = true;
                install_default_context = false;
                break;
            case 'Z':
                if (!install_selinux_enabled) {
                    error(0, 0, _(kIgnoringContext));
                    break;
                }
                line.context_text = optarg;
                install_default_context = false;
                break;
            case HELP_OPTION:
                install_usage(EXIT_SUCCESS);
            case VERSION_OPTION:
                vertext_emit(stdout, "install", kPackage, kVersion, kAuthor,
                             static_cast<char*>(nullptr));
                exit(EXIT_SUCCESS);
            default:
                install_usage(EXIT_FAILURE);
        }
    }
}

// A user or group given as a number: it must parse completely and fit 32
// bits, else `invalid_format` ends the program.
uint32_t parse_id_number(const char* name, const char* invalid_format) {
    uint64_t number;
    if (xstrtoul(name, nullptr, 0, &number, "") != NUM_OK || number > kNoId) {
        error(EXIT_FAILURE, 0, invalid_format, quote_for_message(name));
    }
    return static_cast<uint32_t>(number);
}

uid_t resolve_owner(const char* name) {
    const struct passwd* entry = getpwnam(name);
    uid_t id = entry != nullptr ? entry->pw_uid : parse_id_number(name, _("invalid user %s"));
    endpwent();
    return id;
}

gid_t resolve_group(const char* name) {
    const struct group* entry = getgrnam(name);
    gid_t id = entry != nullptr ? entry->gr_gid : parse_id_number(name, _("invalid group %s"));
    endgrent();
    return id;
}

// Decides whether the last operand is the target directory (and takes it
// off the operand list).
void examine_last_operand(CommandLine& line, char** files, int* count) {
    const char* last = files[*count - 1];
    const char* last_component = fname_last_component(last);
    size_t length = strlen(last_component);
    bool looks_like_directory = length == 0 || last_component[length - 1] == '/';
    struct stat st;
    int stat_errno = stat(last, &st) == 0 ? 0 : errno;
    if (stat_errno != 0 && stat_errno != ENOENT) {
        error(EXIT_FAILURE, stat_errno, _("accessing %s"), quote_for_message(last));
    }
    bool is_directory = stat_errno == 0 && S_ISDIR(st.st_mode);
    if (!is_directory && looks_like_directory) {
        error(EXIT_FAILURE, stat_errno, _("target %s is not a directory"), quote_for_message(last));
    }
    if (is_directory) {
        line.target_directory = last;
        --*count;
    } else if (*count > 2) {
        error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote_for_message(last));
    }
}

void apply_mode_text(const char* mode_text) {
    ModeChange* change = modechange_compile(mode_text);
    if (change == nullptr) {
        error(EXIT_FAILURE, 0, _("invalid mode %s"), quote_for_message(mode_text));
    }
    install_file_mode = modechange_apply(0, false, 0, change, nullptr);
    install_dir_mode = modechange_apply(0, true, 0, change, &install_dir_mode_bits);
    free(change);
}

void check_compare(const CopyOptions& copy) {
    if (copy.preserve_timestamps) {
        usage_error(_("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
    }
    if (install_strip) {
        usage_error(_("options --compare (-C) and --strip are mutually exclusive"));
    }
    if ((install_file_mode & kNonPermissionBits) != 0) {
        error(0, 0, _(kCompareIgnored));
    }
}

// The checks after the options, in their fixed order; *count operands at files.
void check_settings(CommandLine& line, CopyOptions& copy, char** files, int* count) {
    if (install_dirs_only && install_strip) {
        error(EXIT_FAILURE, 0, _("the strip option may not be used when installing a directory"));
    }
    if (install_dirs_only && line.target_directory != nullptr) {
        error(EXIT_FAILURE, 0, _("target directory not allowed when installing a directory"));
    }
    if (copy.preserve_context && line.context_text != nullptr) {
        error(EXIT_FAILURE, 0, _("cannot force target context to %s and preserve it"),
              quote_for_message(line.context_text));
    }
    if (line.suffix_text != nullptr) {
        backup_suffix = checked_strdup(line.suffix_text);
    }
    copy.backup_type = line.make_backups ? backup_type_choose(_("backup type"), line.backup_control)
                                         : none_backups;
    if (line.context_text != nullptr && setfscreatecon(line.context_text) < 0) {
        error(EXIT_FAILURE, errno, _("failed to set default file creation context to %s"),
              quote_for_message(line.context_text));
    }
    bool operands_may_be_one = install_dirs_only || line.target_directory != nullptr;
    if (*count <= (operands_may_be_one ? 0 : 1)) {
        if (*count == 0) {
            usage_error(_("missing file operand"));
        }
        error(0, 0, _("missing destination file operand after %s"), quote_for_message(files[0]));
        install_usage(EXIT_FAILURE);
    }
    if (line.no_target_directory) {
        if (line.target_directory != nullptr) {
            error(EXIT_FAILURE, 0,
                  _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
        }
        if (*count > 2) {
            error(0, 0, _("extra operand %s"), quote_for_message(files[2]));
            install_usage(EXIT_FAILURE);
        }
    } else if (!install_dirs_only && line.target_directory == nullptr && *count >= 2) {
        examine_last_operand(line, files, count);
    }
    if (line.mode_text != nullptr) {
        apply_mode_text(line.mode_text);
    }
    if (line.strip_program_given && !install_strip) {
        error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));
    }
    if (install_compare) {
        check_compare(copy);
    }
    install_owner_id = install_owner_name != nullptr ? resolve_owner(install_owner_name) : kNoId;
    install_group_id = install_group_name != nullptr ? resolve_group(install_group_name) : kNoId;
}

int install_into_directory(const char* directory, char** files, int count, CopyOptions& copy) {
    copy_dest_set_create(&copy);
    int status = EXIT_SUCCESS;
    for (int i = 0; i < count; ++i) {
        char* dest = fname_join_or_die(directory, fname_last_component(files[i]));
        if (!install_one_file(files[i], dest, &copy)) {
            status = EXIT_FAILURE;
        }
        free(dest);
    }
    return status;
}

// -D: makes DEST's ancestors, then installs SOURCE as DEST.
int install_with_ancestors(const char* source, char* dest, CopyOptions& copy) {
    SaveWd wd{};
    bool saved = !(source[0] == '/' && dest[0] == '/');
    if (!saved) {
        savewd_finish(&wd);
    }
    bool made = mkdir_ancestors(dest, &wd, install_make_parent, &copy) != -1;
    if (!made) {
        error(0, errno, _("cannot create directory %s"), dest);
    }
    if (saved) {
        int restored = savewd_restore(&wd, made ? EXIT_SUCCESS : EXIT_FAILURE);
        int restore_errno = errno;
        savewd_finish(&wd);
        if (restored > 0) {
            return EXIT_FAILURE;
        }
        if (restored < 0 && made) {
            error(0, restore_errno, _("cannot create directory %s"), dest);
            return EXIT_FAILURE;
        }
    }
    if (!made) {
        return EXIT_FAILURE;
    }
    return install_one_file(source, dest, &copy) ? EXIT_SUCCESS : EXIT_FAILURE;
}

void fill_copy_options(CopyOptions& copy) {
    copy_options_defaults(&copy);
    copy.backup_type = none_backups;
    copy.deref_mode = deref_always;
    copy.overwrite_mode = overwrite_unspecified;
    copy.sparse_mode = SPARSE_AUTO;
    copy.new_file_mode = kNewFileMode;
    copy.use_new_file_mode = true;
    copy.specials_as_regular = true;
    copy.unlink_before_open = true;
    copy.copy_data = true;
    copy.reflink_mode = REFLINK_NEVER;
}

}  // namespace

void argpick_usage_exit() {
    install_usage(EXIT_FAILURE);
}

int main(int argc, char** argv) {
    install_selinux_enabled = is_selinux_enabled() > 0;
    progname_set(argv[0]);
    setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, kLocaleDirectory);
    textdomain(kTextDomain);
    atexit(stdin_close_at_exit);
    argpick_failure_action = argpick_usage_exit;

    CopyOptions copy;
    fill_copy_options(copy);
    // From here on files and directories get exactly the modes asked for.
    umask(0);

    CommandLine line;
    line.suffix_text = getenv("SIMPLE_BACKUP_SUFFIX");
    read_options(argc, argv, line, copy);

    char** files = argv + optind;
    int count = argc - optind;
    check_settings(line, copy, files, &count);

    if (install_dirs_only) {
        return savewd_for_each_name(count, files, install_dir_operand, &copy);
    }
    srcmap_init();
    if (line.target_directory != nullptr) {
        return install_into_directory(line.target_directory, files, count, copy);
    }
    if (line.make_ancestors) {
        return install_with_ancestors(files[0], files[1], copy);
    }
    return install_one_file(files[0], files[1], &copy) ? EXIT_SUCCESS : EXIT_FAILURE;
}
