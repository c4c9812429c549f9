// keyloom: turns a text map (one "key value" pair a line) into a DBM file of
// any format APR-util offers, for a web server's map directive to read.
//
// The whole value of the program is a byte-exact file: keys and values are
// stored with their exact lengths and no terminating NUL, a repeated key is
// replaced, and every message and exit status is fixed, so scripts that drive
// it can rely on them.  Everything goes through APR: pools, option parsing,
// file input, error texts and the DBM layer.

#include <apr_dbm.h>
#include <apr_file_io.h>
#include <apr_general.h>
#include <apr_getopt.h>
#include <apr_lib.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <apu.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// apr_file_gets reads at most this many bytes less one per call; a longer
// line arrives in several pieces that keyloom_read_line joins again.
constexpr int kReadPieceSize = 1024;
constexpr apr_size_t kErrorTextSize = 256;

// The availability words are those of the APR-util this program is built
// against, read from apu.h at compile time.
constexpr const char* availability(bool present) {
    return present ? "available" : "unavailable";
}
constexpr const char* kHaveGdbm = availability(APU_HAVE_GDBM);
constexpr const char* kHaveSdbm = availability(APU_HAVE_SDBM);
constexpr const char* kHaveDb = availability(APU_HAVE_DB);
constexpr const char* kHaveNdbm = availability(APU_HAVE_NDBM);

struct KeyloomState {
    bool verbose = false;
    const char* format = nullptr;
    const char* input = nullptr;
    const char* output = nullptr;
    const char* name = "keyloom";
    apr_file_t* err = nullptr;
};

void keyloom_usage(const KeyloomState& state) {
    apr_file_printf(state.err,
                    "%s -- Program to Create DBM Files for use by the web server's map directive\n",
                    state.name);
    apr_file_printf(state.err, "Usage: %s [-v] [-f format] -i SOURCE_TXT -o OUTPUT_DBM\n\n",
                    state.name);
    apr_file_printf(state.err,
                    "Options: \n -v    More verbose output\n\n -i    Source Text File. If '-', use "
                    "stdin.\n\n -o    Output DBM.\n\n");
    apr_file_printf(
        state.err,
        " -f    DBM Format.  If not specified, will use the APR Default.\n           "
        "GDBM for GDBM files (%s)\n           SDBM for SDBM files (%s)\n           DB   "
        "for berkeley DB files (%s)\n           NDBM for NDBM files (%s)\n           "
        "default for the default DBM type\n\n",
        kHaveGdbm, kHaveSdbm, kHaveDb, kHaveNdbm);
}

// Reads one whole line into `line` (newline kept when there is one), joining
// the pieces apr_file_gets hands out for lines longer than its buffer, so that
// the tail of a long line is never taken for a line of its own.  Returns
// APR_SUCCESS when anything was read, APR_EOF at the end of the input, or the
// read error.
apr_status_t keyloom_read_line(apr_file_t* in, std::string& line) {
    char piece[kReadPieceSize];
    line.clear();
    for (;;) {
        apr_status_t rv = apr_file_gets(piece, sizeof piece, in);
        if (rv != APR_SUCCESS) {
            return (rv == APR_EOF && !line.empty()) ? APR_SUCCESS : rv;
        }
        // A piece that ends before filling the buffer ended at the newline, at
        // the end of the input or at a NUL byte; only a full piece goes on.
        std::size_t length = std::strlen(piece);
        line.append(piece, length);
        if (length < sizeof piece - 1 || piece[length - 1] == '\n') {
            return APR_SUCCESS;
        }
    }
}

// Splits a line into key and value as the map format says.  Returns false for
// a line that stores nothing: a comment, a line starting with white space, or
// a key without a value.
bool keyloom_parse_line(const std::string& line, std::string_view& key, std::string_view& value) {
    const char* p = line.c_str();
    if (*p == '\0' || *p == '#' || apr_isspace(*p)) {
        return false;
    }
    const char* key_end = p;
    while (*key_end != '\0' && !apr_isspace(*key_end)) {
        ++key_end;
    }
    const char* value_start = key_end;
    while (*value_start != '\0' && apr_isspace(*value_start)) {
        ++value_start;
    }
    if (value_start == key_end || *value_start == '\0') {
        return false;
    }
    const char* value_end = value_start;
    while (*value_end != '\0' && !apr_isspace(*value_end)) {
        ++value_end;
    }
    key = std::string_view(p, key_end - p);
    value = std::string_view(value_start, value_end - value_start);
    return true;
}

// Stores every pair of the input into the DBM file.  Per-line work uses a
// sub-pool cleared after each line, so memory stays flat on large maps.
// Returns APR_SUCCESS, or the first read or store error.
apr_status_t keyloom_convert(const KeyloomState& state, apr_dbm_t* dbm, apr_file_t* in,
                             apr_pool_t* pool) {
    apr_pool_t* line_pool = nullptr;
    apr_status_t rv = apr_pool_create(&line_pool, pool);
    if (rv != APR_SUCCESS) {
        return rv;
    }
    std::string line;
    while ((rv = keyloom_read_line(in, line)) == APR_SUCCESS) {
        std::string_view key;
        std::string_view value;
        if (keyloom_parse_line(line, key, value)) {
            apr_datum_t dbm_key{apr_pstrmemdup(line_pool, key.data(), key.size()), key.size()};
            apr_datum_t dbm_value{apr_pstrmemdup(line_pool, value.data(), value.size()),
                                  value.size()};
            if (state.verbose) {
                apr_file_printf(state.err, "    '%s' -> '%s'\n", dbm_key.dptr, dbm_value.dptr);
            }
            rv = apr_dbm_store(dbm, dbm_key, dbm_value);
            if (rv != APR_SUCCESS) {
                break;
            }
        }
        apr_pool_clear(line_pool);
    }
    apr_pool_destroy(line_pool);
    return rv == APR_EOF ? APR_SUCCESS : rv;
}

// Reports an argument error with the usage text; the caller exits with 1.
int keyloom_refuse(const KeyloomState& state, const char* message) {
    apr_file_printf(state.err, "%s", message);
    keyloom_usage(state);
    return EXIT_FAILURE;
}

int keyloom_repeated(const KeyloomState& state, char option) {
    apr_file_printf(state.err, "Error: -%c can only be passed once\n\n", option);
    keyloom_usage(state);
    return EXIT_FAILURE;
}

// Reads the options into `state`.  Returns -1 when they are complete, or the
// exit status after a message.
int keyloom_parse_options(KeyloomState& state, int argc, const char* const* argv,
                          apr_pool_t* pool) {
    apr_getopt_t* opt = nullptr;
    if (apr_getopt_init(&opt, pool, argc, argv) != APR_SUCCESS) {
        apr_file_printf(state.err, "Error: apr_getopt_init failed.\n\n");
        return EXIT_FAILURE;
    }
    if (argc <= 1) {
        keyloom_usage(state);
        return EXIT_FAILURE;
    }
    // Only this program's own messages reach standard error.
    opt->errfn = nullptr;
    char ch = 0;
    const char* arg = nullptr;
    apr_status_t rv;
    while ((rv = apr_getopt(opt, "vf:i:o:", &ch, &arg)) == APR_SUCCESS) {
        switch (ch) {
            case 'v':
                if (state.verbose) {
                    return keyloom_repeated(state, ch);
                }
                state.verbose = true;
                break;
            case 'f':
            case 'i':
            case 'o': {
                const char** slot = ch == 'f'   ? &state.format
                                    : ch == 'i' ? &state.input
                                                : &state.output;
                if (*slot != nullptr) {
                    return keyloom_repeated(state, ch);
                }
                *slot = apr_pstrdup(pool, arg);
                break;
            }
        }
    }
    if (rv != APR_EOF) {
        return keyloom_refuse(state, "Error: Parsing Arguments Failed\n\n");
    }
    if (state.input == nullptr) {
        return keyloom_refuse(state, "Error: No input file specified.\n\n");
    }
    if (state.output == nullptr) {
        return keyloom_refuse(state, "Error: No output DBM specified.\n\n");
    }
    if (state.format == nullptr) {
        state.format = "default";
    }
    return -1;
}

// Opens the map ("-": standard input).  Returns null after a message.
apr_file_t* keyloom_open_input(const KeyloomState& state, apr_pool_t* pool) {
    apr_file_t* in = nullptr;
    apr_status_t rv = std::strcmp(state.input, "-") == 0
                          ? apr_file_open_stdin(&in, pool)
                          : apr_file_open(&in, state.input, APR_FOPEN_READ | APR_FOPEN_BUFFERED,
                                          APR_OS_DEFAULT, pool);
    if (rv != APR_SUCCESS) {
        char errtext[kErrorTextSize];
        apr_file_printf(state.err, "Error: Cannot open input file '%s': (%d) %s\n\n", state.input,
                        rv, apr_strerror(rv, errtext, sizeof errtext));
        return nullptr;
    }
    return in;
}

// Opens or creates the DBM file in the chosen format.  Returns null after a
// message.
apr_dbm_t* keyloom_open_dbm(const KeyloomState& state, apr_pool_t* pool) {
    apr_dbm_t* dbm = nullptr;
    apr_status_t rv =
        apr_dbm_open_ex(&dbm, state.format, state.output, APR_DBM_RWCREATE, APR_OS_DEFAULT, pool);
    // An unknown format, or one whose module is not installed, comes back as
    // "not implemented" or as a failure to load its module.
    if (rv == APR_ENOTIMPL || rv == APR_EDSOOPEN) {
        apr_file_printf(state.err, "Error: The requested DBM Format '%s' is not available.\n\n",
                        state.format);
        return nullptr;
    }
    if (rv != APR_SUCCESS) {
        char errtext[kErrorTextSize];
        apr_file_printf(state.err, "Error: Cannot open output DBM '%s': (%d) %s\n\n", state.output,
                        rv, apr_strerror(rv, errtext, sizeof errtext));
        return nullptr;
    }
    return dbm;
}

int keyloom_run(KeyloomState& state, int argc, const char* const* argv, apr_pool_t* pool) {
    int status = keyloom_parse_options(state, argc, argv, pool);
    if (status >= 0) {
        return status;
    }
    if (state.verbose) {
        apr_file_printf(state.err, "DBM Format: %s\n", state.format);
    }
    apr_file_t* in = keyloom_open_input(state, pool);
    if (in == nullptr) {
        return EXIT_FAILURE;
    }
    if (state.verbose) {
        apr_file_printf(state.err, "Input File: %s\n", state.input);
    }
    apr_dbm_t* dbm = keyloom_open_dbm(state, pool);
    if (dbm == nullptr) {
        return EXIT_FAILURE;
    }
    if (state.verbose) {
        apr_file_printf(state.err, "DBM File: %s\n", state.output);
    }
    apr_status_t rv = keyloom_convert(state, dbm, in, pool);
    apr_dbm_close(dbm);
    if (rv != APR_SUCCESS) {
        char errtext[kErrorTextSize];
        apr_file_printf(state.err, "Error: Converting to DBM: (%d) %s\n\n", rv,
                        apr_strerror(rv, errtext, sizeof errtext));
        return EXIT_FAILURE;
    }
    if (state.verbose) {
        apr_file_printf(state.err, "Conversion Complete.\n");
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, const char* const* argv) {
    if (apr_app_initialize(&argc, &argv, nullptr) != APR_SUCCESS) {
        return EXIT_FAILURE;
    }
    std::atexit(apr_terminate);
    apr_pool_t* pool = nullptr;
    if (apr_pool_create_ex(&pool, nullptr, nullptr, nullptr) != APR_SUCCESS) {
        return EXIT_FAILURE;
    }
    KeyloomState state;
    if (apr_file_open_stderr(&state.err, pool) != APR_SUCCESS) {
        return EXIT_FAILURE;
    }
    if (argc > 0 && argv[0] != nullptr) {
        state.name = apr_filepath_name_get(argv[0]);
    }
    int status = keyloom_run(state, argc, argv, pool);
    apr_pool_destroy(pool);
    return status;
}
