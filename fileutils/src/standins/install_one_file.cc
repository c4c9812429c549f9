// Stand-in for installing one file.  Until the copy engine lands, every file
// road of install (target directory, -D, SOURCE DEST) ends here with an
// internal error naming the missing step; this is the one place that knows.
#include <error.h>

#include <cstdlib>

#include "install.h"

bool install_one_file(const char* source, const char* dest, const CopyOptions* options) {
    (void)source;
    (void)dest;
    (void)options;
    error(EXIT_FAILURE, 0, "internal error: installing files (install_one_file) is not built yet");
    return false;
}
