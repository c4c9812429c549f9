// The shared matcher workloads of ../shared/bench, as the matcher benchmarks
// read them: real fast patterns and HTTP-like traffic text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mpse_workload {

inline std::string BenchData(const char* name) {
    return std::string(VELTO_BENCH_DATA) + "/" + name;
}

// The first `count` patterns of et-fast-patterns.hex (one hex-encoded
// pattern a line; 7,775 in all).
inline std::vector<std::string> RealPatterns(size_t count) {
    std::vector<std::string> patterns;
    FILE* file = fopen(BenchData("et-fast-patterns.hex").c_str(), "r");
    if (file == nullptr) {
        perror("fopen et-fast-patterns.hex");
        exit(1);
    }
    char line[4096];
    while (patterns.size() < count && fgets(line, sizeof line, file) != nullptr) {
        std::string pattern;
        for (size_t i = 0; line[i] != '\0' && line[i + 1] != '\0' && line[i] != '\n'; i += 2) {
            pattern += static_cast<char>(std::stoi(std::string(line + i, 2), nullptr, 16));
        }
        patterns.push_back(pattern);
    }
    fclose(file);
    return patterns;
}

// Rule lines "alert tcp any any -> any any" with one content each, over the
// first `count` shared patterns of at least `minimum_bytes` bytes, written
// as hex blocks; signature ids from 1000000.
inline std::string ContentRules(int count, size_t minimum_bytes) {
    std::vector<std::string> patterns = RealPatterns(SIZE_MAX);
    std::string text;
    int sid = 1000000;
    static const char kHex[] = "0123456789abcdef";
    for (const std::string& pattern : patterns) {
        if (count == 0) {
            break;
        }
        if (pattern.size() < minimum_bytes) {
            continue;
        }
        std::string spaced;
        for (unsigned char c : pattern) {
            spaced += kHex[c >> 4];
            spaced += kHex[c & 0xF];
            spaced += ' ';
        }
        text += "alert tcp any any -> any any (msg:\"pattern " + std::to_string(sid) +
                "\"; content:\"|" + spaced + "|\"; sid:" + std::to_string(sid) + ";)\n";
        ++sid;
        --count;
    }
    return text;
}

// `megabytes` MB of gen_traffic_text.py output, or as much of the file named
// by VELTO_BENCH_CORPUS (generating 64 MB takes about half a minute).
inline std::string TrafficText(int megabytes) {
    const size_t wanted = static_cast<size_t>(megabytes) * 1024 * 1024;
    const char* path = getenv("VELTO_BENCH_CORPUS");
    std::string command =
        "python3 '" + BenchData("gen_traffic_text.py") + "' " + std::to_string(megabytes);
    FILE* file = path != nullptr ? fopen(path, "r") : popen(command.c_str(), "r");
    if (file == nullptr) {
        perror(path != nullptr ? "fopen VELTO_BENCH_CORPUS" : "popen gen_traffic_text.py");
        exit(1);
    }
    std::string text;
    std::vector<char> buffer(1 << 20);
    size_t got;
    // Read to the end, so that the generator is never cut off mid-write.
    while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (text.size() < wanted) {
            text.append(buffer.data(), got);
        }
    }
    if (path != nullptr) {
        fclose(file);
    } else if (pclose(file) != 0) {
        fprintf(stderr, "gen_traffic_text.py failed\n");
        exit(1);
    }
    text.resize(std::min(text.size(), wanted));
    return text;
}

}  // namespace mpse_workload
