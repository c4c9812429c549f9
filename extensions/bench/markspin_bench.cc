// Tokenizing a generated 50 MB document through xml-tokenize inside an
// embedded Guile, beside a bare Expat parse with empty handlers over the same
// bytes read the same way: tokens per second and the process's peak resident
// memory after each run.

#include <expat.h>
#include <fcntl.h>
#include <libguile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" SCM scm_xml_tokenize(SCM port);

namespace {

constexpr std::size_t kDocumentBytes = 50u << 20;
constexpr std::size_t kReadSize = 8191;  // as xml-tokenize reads
constexpr double kKibibyte = 1024;

// Elements with two attributes and a text each: three tokens per element.
const std::string& document_path() {
    static const std::string path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "markspin-bench-XXXXXX");
        int fd = mkstemp(name.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        std::FILE* f = fdopen(fd, "w");
        std::size_t written = std::fprintf(f, "<doc>\n");
        for (long i = 0; written < kDocumentBytes; ++i) {
            written += std::fprintf(f, "<item id=\"%ld\" kind=\"k%ld\">text of item %ld</item>\n",
                                    i, i % 7, i);
        }
        std::fprintf(f, "</doc>\n");
        std::fclose(f);
        return name;
    }();
    return path;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / kKibibyte;
}

void count_start(void* data, const XML_Char*, const XML_Char**) {
    ++*static_cast<long*>(data);
}
void count_end(void* data, const XML_Char*) {
    ++*static_cast<long*>(data);
}
void count_text(void* data, const XML_Char*, int) {
    ++*static_cast<long*>(data);
}

// The baseline: Expat over the same file in the same read size, counting the
// events xml-tokenize turns into tokens.
void BM_BareExpat(benchmark::State& state) {
    long events = 0;
    char buffer[kReadSize];
    for (auto _ : state) {
        int fd = open(document_path().c_str(), O_RDONLY);
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &events);
        XML_SetElementHandler(parser, count_start, count_end);
        XML_SetCharacterDataHandler(parser, count_text);
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            XML_Parse(parser, buffer, static_cast<int>(n), XML_FALSE);
        }
        XML_Parse(parser, nullptr, 0, XML_TRUE);
        XML_ParserFree(parser);
        close(fd);
    }
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentBytes));
}

void BM_XmlTokenize(benchmark::State& state) {
    long tokens = 0;
    for (auto _ : state) {
        SCM port = scm_open_file(scm_from_utf8_string(document_path().c_str()),
                                 scm_from_utf8_string("rb"));
        SCM list = scm_xml_tokenize(port);
        tokens += scm_ilength(list);
        scm_close_port(port);
        scm_remember_upto_here_1(list);
    }
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentBytes));
}

BENCHMARK(BM_BareExpat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XmlTokenize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    scm_init_guile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(document_path().c_str());
    return 0;
}
