// The engine end to end against the two yardsticks of the same run: a bare
// libpcap read loop, and an "ideal" reader that adds to that loop a
// Hyperscan scan of every TCP payload for the rules' fast patterns
// (case-sensitive, as the rules' contents are, and caseless, as the engine's
// matcher is).  Hyperscan is only a yardstick here: the engine never links it.
//
// Workload (written once into a temporary directory): the shared mixed
// capture (gen_mixed_capture.py), 1,000,000 packets, about 550 MB; rule files
// of 1,000 and 5,000 content rules whose patterns are the first shared fast
// patterns of at least four bytes, with alert_fast writing to a file; and an
// empty rule file for decoding only.  `velto -q -k none -c RULES -r FILE`
// runs as a separate process, exactly as a user runs it, once with the
// default outputs and once with `-N -A none` (detection only); its peak
// resident size comes from GNU time.  Each figure is the median of three runs.
//
// Start-up: `velto -T -q -c RULES` over 30,000 content rules, 30,000
// header-only address rules (the shape of address block lists) and 20,000
// rules of the shapes real rule sets use (two to four contents with offsets
// and distances, pcre, byte_test, header options, address variables and
// port lists): time and peak resident size.
//
// With VELTO_REFERENCE_ENGINE naming another velto binary (scripts/run-bench
// builds the engine as it was before its fast-pattern work), the alerts of
// both over the 1,000- and 5,000-rule runs are compared: time, signature and
// revision of every alert line must be the same, in the same order.
#include <benchmark/benchmark.h>
#include <hs.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bare_read.h"
#include "mixed_capture.h"

namespace {

constexpr long kPackets = 1000000;
constexpr size_t kMinimumPatternBytes = 4;
constexpr int kRuns = 3;
constexpr double kKilobytesPerMegabyte = 1024.0;
constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint8_t kIpProtocolTcp = 6;

std::string BenchData(const char* name) {
    return std::string(VELTO_BENCH_DATA) + "/" + name;
}

using mixed_capture::RunCommand;

std::vector<std::string> FastPatterns(size_t count) {
    std::vector<std::string> patterns;
    std::ifstream file(BenchData("et-fast-patterns.hex"));
    for (std::string hex; patterns.size() < count && std::getline(file, hex);) {
        if (hex.size() / 2 < kMinimumPatternBytes) {
            continue;
        }
        std::string pattern;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            pattern += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

std::string Hex(const std::string& bytes) {
    std::string hex = "|";
    char byte[4];
    for (unsigned char c : bytes) {
        snprintf(byte, sizeof byte, "%02X ", c);
        hex += byte;
    }
    return hex + "|";
}

std::string ContentRules(const std::vector<std::string>& patterns, const std::string& alerts) {
    std::string text = "output alert_fast: " + alerts + "\n";
    int sid = 1000000;
    for (const std::string& pattern : patterns) {
        text += "alert tcp any any -> any any (msg:\"pattern " + std::to_string(sid) +
                "\"; content:\"" + Hex(pattern) + "\"; sid:" + std::to_string(sid) + ";)\n";
        sid++;
    }
    return text;
}

std::string AddressRules(int count) {
    std::string text = "output alert_fast: /dev/null\n";
    for (int i = 0; i < count; i++) {
        int sid = 2000000 + i;
        text += "alert ip 10." + std::to_string(i >> 16 & 255) + "." +
                std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255) +
                " any -> any any (msg:\"block " + std::to_string(sid) +
                "\"; sid:" + std::to_string(sid) + ";)\n";
    }
    return text;
}

std::string Word(std::mt19937& rng, int length) {
    std::string word;
    for (int i = 0; i < length; i++) {
        word += static_cast<char>('a' + rng() % 26);
    }
    return word;
}

// Rules in the shapes real rule sets use, over the shared fast patterns.
std::string RealShapedRules(int count, const std::vector<std::string>& patterns) {
    std::mt19937 rng(36);
    auto below = [&](int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); };
    const char* ports[] = {"any",   "80",  "[80,8080,8000]", "$HTTP_PORTS", "25",
                           "1024:", "443", "[1:1023]"};
    const char* sides[][2] = {{"$EXTERNAL_NET", "$HOME_NET"},
                              {"$HOME_NET", "$EXTERNAL_NET"},
                              {"any", "any"},
                              {"$HOME_NET", "any"}};
    std::string text =
        "var HOME_NET 10.0.0.0/8\nvar EXTERNAL_NET !$HOME_NET\n"
        "portvar HTTP_PORTS [80,8080,8000,8888]\n"
        "config classification: bad-unknown,Potentially Bad Traffic,2\n"
        "output alert_fast: /dev/null\n";
    for (int i = 0; i < count; i++) {
        bool tcp = below(4) != 0;
        const std::string& pattern =
            patterns[static_cast<size_t>(below(static_cast<int>(patterns.size())))];
        std::string options =
            "content:\"" +
            Hex(pattern.substr(
                0, 4 + below(static_cast<int>(std::min<size_t>(pattern.size(), 24)) - 3))) +
            "\";";
        if (below(2) == 0) {
            options += " nocase;";
        }
        if (below(10) < 3) {
            options += " offset:" + std::to_string(below(21)) +
                       "; depth:" + std::to_string(30 + below(171)) + ";";
        }
        for (int k = 1 + below(3); k > 0; k--) {
            options += " content:\"" + Word(rng, 3 + below(8)) +
                       "\"; distance:" + std::to_string(below(11)) + ";";
            if (below(2) == 0) {
                options += " within:" + std::to_string(20 + below(81)) + ";";
            }
        }
        if (below(10) < 4) {
            options += " pcre:\"/" + Word(rng, 4) + "[0-9]{1,5}\\x2f" + Word(rng, 3) + "/i\";";
        }
        if (below(10) < 3) {
            options += " byte_test:4,>," + std::to_string(100 + below(100000)) + ",0,relative;";
        }
        if (below(10) < 3) {
            options += " dsize:>" + std::to_string(5 + below(496)) + ";";
        }
        if (below(10) < 2) {
            options += " ttl:<" + std::to_string(2 + below(199)) + ";";
        }
        if (tcp && below(10) < 3) {
            const char* flags[] = {"A+", "PA", "S"};
            options += std::string(" flags:") + flags[below(3)] + ";";
        }
        const char* const* side = sides[below(4)];
        int sid = 3000000 + i;
        text += std::string("alert ") + (tcp ? "tcp " : "udp ") + side[0] + " any -> " + side[1] +
                " " + ports[below(8)] + " (msg:\"real " + std::to_string(sid) + "\"; " + options +
                " classtype:bad-unknown; sid:" + std::to_string(sid) +
                "; rev:" + std::to_string(1 + below(9)) + ";)\n";
    }
    return text;
}

struct Workload {
    std::string dir;
    std::string capture;
    std::vector<std::string> patterns_1000;
    std::vector<std::string> patterns_5000;
    std::map<std::string, std::string> rules;  // by name
};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

const Workload& GetWorkload() {
    static Workload workload = [] {
        Workload w;
        char pattern[] = "/tmp/velto-engine-bench-XXXXXX";
        w.dir = mkdtemp(pattern);
        w.capture = w.dir + "/mixed.pcap";
        std::string corpus = w.dir + "/corpus.txt";
        if (!RunCommand("python3 " + BenchData("gen_traffic_text.py") + " 8 > " + corpus) ||
            !RunCommand("python3 " + BenchData("gen_mixed_capture.py") + " " + w.capture + " " +
                        std::to_string(kPackets) + " " + corpus)) {
            fprintf(stderr, "could not make the workload in %s\n", w.dir.c_str());
            exit(1);
        }
        w.patterns_1000 = FastPatterns(1000);
        w.patterns_5000 = FastPatterns(5000);
        std::vector<std::string> all = FastPatterns(SIZE_MAX);
        std::vector<std::string> many = all;
        for (size_t i = 0; many.size() < 30000; i++) {
            many.push_back(all[i % all.size()] + "-" + std::to_string(i));
        }
        w.rules["decode"] = "output alert_fast: " + w.dir + "/alerts-decode\n";
        w.rules["1000"] = ContentRules(w.patterns_1000, w.dir + "/alerts-1000");
        w.rules["5000"] = ContentRules(w.patterns_5000, w.dir + "/alerts-5000");
        w.rules["content-30000"] = ContentRules(many, "/dev/null");
        w.rules["address-30000"] = AddressRules(30000);
        w.rules["real-20000"] = RealShapedRules(20000, all);
        for (const auto& [name, text] : w.rules) {
            WriteText(w.dir + "/" + name + ".conf", text);
        }
        return w;
    }();
    return workload;
}

struct Run {
    double seconds;
    double peak_megabytes;
};

// Runs `program` with `words` in a child and waits for it.  The peak
// resident size comes from GNU time, which starts the program from its own
// small process: a child forked from this one would count this process's
// pages (the Hyperscan databases, the rule texts) into its peak.
Run RunProgram(const std::string& program, const std::vector<std::string>& words) {
    const std::string peak_file = GetWorkload().dir + "/peak-kb";
    std::vector<std::string> args = {"/usr/bin/time", "-q", "-f", "%M", "-o", peak_file, program};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : args) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", program.c_str());
        exit(1);
    }
    double peak_kilobytes = 0;
    std::ifstream(peak_file) >> peak_kilobytes;
    return {seconds, peak_kilobytes / kKilobytesPerMegabyte};
}

// How the engine's runs write what they find.
enum class Outputs {
    kDefault,        // as a user runs it: alert_fast and the default packet log
    kDetectionOnly,  // -N -A none: every packet inspected, nothing written
};

Run RunEngine(const std::string& engine, const std::string& rules,
              Outputs outputs = Outputs::kDefault) {
    const Workload& w = GetWorkload();
    std::vector<std::string> words = {
        "-q", "-k", "none", "-l", w.dir, "-c", w.dir + "/" + rules + ".conf", "-r", w.capture};
    if (outputs == Outputs::kDetectionOnly) {
        words.insert(words.end(), {"-N", "-A", "none"});
    }
    return RunProgram(engine, words);
}

// The packet logs of a default run (about 670 MB with 1,000 rules).
void RemoveRunFiles() {
    const Workload& w = GetWorkload();
    RunCommand("rm -f " + w.dir + "/velto.log.* " + w.dir + "/alerts-*");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- The yardsticks --------------------------------------------------------------

struct HyperscanReader {
    hs_database_t* database = nullptr;
    hs_scratch_t* scratch = nullptr;
    uint64_t matches = 0;
};

int CountMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
    ++static_cast<HyperscanReader*>(context)->matches;
    return 0;
}

uint16_t Read16(const u_char* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// The TCP payload of an Ethernet/IPv4 frame, or an empty range.
void TcpPayload(const pcap_pkthdr* header, const u_char* frame, const u_char** payload,
                size_t* length) {
    *length = 0;
    size_t caplen = header->caplen;
    if (caplen < kEthernetHeader + 20 || Read16(frame + 12) != kEtherTypeIpv4) {
        return;
    }
    const u_char* ip = frame + kEthernetHeader;
    size_t ip_header = (ip[0] & 0xf) * 4u;
    size_t total = std::min<size_t>(Read16(ip + 2), caplen - kEthernetHeader);
    if (ip[9] != kIpProtocolTcp || total < ip_header + 20) {
        return;
    }
    const u_char* tcp = ip + ip_header;
    size_t tcp_header = (tcp[12] >> 4) * 4u;
    if (total < ip_header + tcp_header) {
        return;
    }
    *payload = tcp + tcp_header;
    *length = total - ip_header - tcp_header;
}

void ScanFrame(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
    auto* reader = reinterpret_cast<HyperscanReader*>(user);
    const u_char* payload = nullptr;
    size_t length = 0;
    TcpPayload(header, frame, &payload, &length);
    if (length > 0) {
        hs_scan(reader->database, reinterpret_cast<const char*>(payload),
                static_cast<unsigned>(length), 0, reader->scratch, CountMatch, reader);
    }
}

HyperscanReader MakeReader(const std::vector<std::string>& patterns, unsigned flags) {
    std::vector<const char*> expressions;
    std::vector<size_t> lengths;
    std::vector<unsigned> all_flags(patterns.size(), flags);
    std::vector<unsigned> ids;
    for (size_t i = 0; i < patterns.size(); i++) {
        expressions.push_back(patterns[i].data());
        lengths.push_back(patterns[i].size());
        ids.push_back(static_cast<unsigned>(i));
    }
    HyperscanReader reader;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(expressions.data(), all_flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr,
                             &reader.database, &error) != HS_SUCCESS) {
        fprintf(stderr, "hs_compile_lit_multi: %s\n", error->message);
        exit(1);
    }
    hs_alloc_scratch(reader.database, &reader.scratch);
    return reader;
}

// The ideal reader: read every frame and scan its TCP payload.
double IdealSeconds(HyperscanReader& reader, const std::string& capture) {
    char error[PCAP_ERRBUF_SIZE];
    auto start = std::chrono::steady_clock::now();
    pcap_t* pcap = pcap_open_offline(capture.c_str(), error);
    if (pcap == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", error);
        exit(1);
    }
    while (pcap_dispatch(pcap, -1, ScanFrame, reinterpret_cast<u_char*>(&reader)) > 0) {
    }
    pcap_close(pcap);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BareSeconds(const std::string& capture) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(BareRead(capture).bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The figures ------------------------------------------------------------------

// Bare read, decode only, and the engine with 1,000 and 5,000 rules, each
// against the bare read and the ideal readers of the same iteration.
// Args: 0 decode only, else the rule count; 0 the default outputs, 1
// detection only.  With the default outputs each alert costs the alert
// line's write and the logged packet's flushed write (about 577,000 each with
// 1,000 rules over this capture); the ideal readers write nothing, so the
// detection-only run is the one that compares like with like.
void BM_EngineAgainstIdeal(benchmark::State& state) {
    const Workload& w = GetWorkload();
    const std::string rules = state.range(0) == 0 ? "decode" : std::to_string(state.range(0));
    const std::vector<std::string>* patterns =
        state.range(0) == 5000 ? &w.patterns_5000 : &w.patterns_1000;
    HyperscanReader exact = MakeReader(*patterns, 0);
    HyperscanReader caseless = MakeReader(*patterns, HS_FLAG_CASELESS);
    std::vector<double> engine, bare, ideal_exact, ideal_caseless;
    double peak = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; run++) {
            Run engine_run = RunEngine(VELTO_BINARY, rules, static_cast<Outputs>(state.range(1)));
            engine.push_back(engine_run.seconds);
            peak = engine_run.peak_megabytes;
            RemoveRunFiles();
            bare.push_back(BareSeconds(w.capture));
            ideal_exact.push_back(IdealSeconds(exact, w.capture));
            ideal_caseless.push_back(IdealSeconds(caseless, w.capture));
        }
        state.SetIterationTime(Median(engine));
    }
    state.counters["engine_s"] = Median(engine);
    state.counters["bare_s"] = Median(bare);
    state.counters["engine_to_bare"] = Median(engine) / Median(bare);
    if (state.range(0) != 0) {
        state.counters["ideal_case_s"] = Median(ideal_exact);
        state.counters["ideal_nocase_s"] = Median(ideal_caseless);
        state.counters["engine_to_ideal_case"] = Median(engine) / Median(ideal_exact);
        state.counters["engine_to_ideal_nocase"] = Median(engine) / Median(ideal_caseless);
    }
    state.counters["peak_rss_mb"] = peak;
    for (HyperscanReader* reader : {&exact, &caseless}) {
        hs_free_scratch(reader->scratch);
        hs_free_database(reader->database);
    }
}

// Arg: index into the start-up rule sets.
const char* const kStartupSets[] = {"content-30000", "address-30000", "real-20000"};

void BM_StartUp(benchmark::State& state) {
    const Workload& w = GetWorkload();
    const char* set = kStartupSets[state.range(0)];
    std::vector<double> seconds;
    double peak = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; run++) {
            Run run_result =
                RunProgram(VELTO_BINARY, {"-T", "-q", "-c", w.dir + "/" + set + ".conf"});
            seconds.push_back(run_result.seconds);
            peak = std::max(peak, run_result.peak_megabytes);
        }
        state.SetIterationTime(Median(seconds));
    }
    state.SetLabel(set);
    state.counters["startup_s"] = Median(seconds);
    state.counters["peak_rss_mb"] = peak;
}

// The alert lines' time, signature and revision, in order.
std::vector<std::string> AlertKeys(const std::string& path) {
    std::vector<std::string> keys;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string time, stars, signature;
        words >> time >> stars >> signature;
        keys.push_back(time + " " + signature);
    }
    return keys;
}

// Arg: rule count.  Runs only with VELTO_REFERENCE_ENGINE set.
void BM_AlertsAgainstReference(benchmark::State& state) {
    const char* reference = getenv("VELTO_REFERENCE_ENGINE");
    if (reference == nullptr) {
        state.SkipWithError("VELTO_REFERENCE_ENGINE is not set");
        return;
    }
    const Workload& w = GetWorkload();
    const std::string rules = std::to_string(state.range(0));
    const std::string alerts = w.dir + "/alerts-" + rules;
    for (auto _ : state) {
        unlink(alerts.c_str());
        RunEngine(VELTO_BINARY, rules);
        std::vector<std::string> ours = AlertKeys(alerts);
        unlink(alerts.c_str());
        Run reference_run = RunEngine(reference, rules);
        std::vector<std::string> theirs = AlertKeys(alerts);
        RemoveRunFiles();
        state.SetIterationTime(reference_run.seconds);
        state.counters["alerts"] = static_cast<double>(ours.size());
        if (ours != theirs) {
            state.SkipWithError("the alerts differ from the reference engine's");
            return;
        }
    }
    state.SetLabel("alerts identical");
}

BENCHMARK(BM_EngineAgainstIdeal)
    ->ArgNames({"rules", "detection_only"})
    ->ArgsProduct({{0, 1000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_StartUp)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_AlertsAgainstReference)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Workload& w = GetWorkload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RunCommand("rm -rf " + w.dir);
    return 0;
}
