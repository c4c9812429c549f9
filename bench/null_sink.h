// The sink of the output benchmarks: a null device of the benchmark's own.
//
// Outputs that roll their file by size rename it aside, and a benchmark
// writes gigabytes: pointed at the system's /dev/null, an output that did
// roll would take the device from every other program on the machine.  The
// benchmarks write to a character device node with /dev/null's numbers in
// their own temporary directory instead (made with mknod, which needs the
// privilege for it); without that privilege, to a regular file there.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace bench {

inline constexpr unsigned kNullMajor = 1;
inline constexpr unsigned kNullMinor = 3;

// The path of the sink in `directory`, made on the first call.
inline std::string PrivateNullDevice(const std::string& directory) {
    std::string path = directory + "/null";
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        mknod(path.c_str(), S_IFCHR | 0666, makedev(kNullMajor, kNullMinor));
    }
    return path;
}

}  // namespace bench
