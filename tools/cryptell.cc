// cryptell: prints the two-word password checksum that database servers of
// the old (pre-4.1) MySQL protocol store for a password, as sixteen hex digits.
//
// The password arrives as the only argument, where other local users can read
// it while the program runs; the program therefore wipes its copy of the
// argument as soon as the checksum is taken and never echoes it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct LegacyPasswordHash {
    std::uint32_t first;
    std::uint32_t second;
};

// Starting values of the recurrence; an empty password prints them unchanged.
constexpr std::uint32_t kInitialFirst = 1345345333;  // 0x50305735
constexpr std::uint32_t kInitialSecond = 0x12345671;
constexpr std::uint32_t kInitialAdd = 7;
// Only the low 31 bits of each word are kept.
constexpr std::uint32_t kWordMask = 0x7FFFFFFF;
constexpr unsigned char kBlank = 0x20;
constexpr unsigned char kTab = 0x09;

// Computes the checksum of `length` bytes, skipping blanks and tabs.  The
// 32-bit wrap-around is harmless: the bits it drops never reach the low 31
// bits the result keeps.  Cannot fail.
LegacyPasswordHash legacy_password_hash(const unsigned char* bytes, std::size_t length) {
    std::uint32_t nr = kInitialFirst;
    std::uint32_t nr2 = kInitialSecond;
    std::uint32_t add = kInitialAdd;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = bytes[i];
        if (c == kBlank || c == kTab) {
            continue;
        }
        nr ^= ((nr & 63) + add) * c + (nr << 8);
        nr2 += (nr2 << 8) ^ nr;
        add += c;
    }
    return {nr & kWordMask, nr2 & kWordMask};
}

// Overwrites the password where it lies, so that it no longer shows in the
// process's argument list once the checksum is taken.
void wipe_argument(char* argument, std::size_t length) {
    volatile char* p = argument;
    for (std::size_t i = 0; i < length; ++i) {
        p[i] = '\0';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: cryptell <passwd>\n", stdout);
        return EXIT_FAILURE;
    }
    std::size_t length = std::strlen(argv[1]);
    LegacyPasswordHash hash =
        legacy_password_hash(reinterpret_cast<const unsigned char*>(argv[1]), length);
    wipe_argument(argv[1], length);
    std::printf("%08x%08x", hash.first, hash.second);
    // A checksum that did not reach its reader must not look like success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
