// End-to-end runs of the built engine (see engine_run.h).
#include "support/engine_run.h"

namespace velto_test {

void WriteCapture(const std::string& path, const std::vector<Bytes>& frames) {
    CaptureWriter writer(path);
    for (size_t i = 0; i < frames.size(); i++) {
        auto index = static_cast<int64_t>(i);
        writer.Write(frames[i], kRunSeconds + index, index);
    }
}

std::vector<std::string> EngineRunTest::RunArgs(const std::vector<Bytes>& frames,
                                                const std::string& config,
                                                const std::vector<std::string>& extra) {
    std::string capture = dir_.PathOf("input.pcap");
    WriteCapture(capture, frames);
    std::string conf = dir_.WriteFile("velto.conf", config);
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"-c", conf, "-r", capture, "-l", dir_.path()});
    return args;
}

RunResult EngineRunTest::Run(const std::vector<Bytes>& frames, const std::string& config,
                             const std::vector<std::string>& extra) {
    return RunVelto(RunArgs(frames, config, extra), Options());
}

RunOptions EngineRunTest::Options() {
    RunOptions options;
    options.set_env["TZ"] = "UTC";
    return options;
}

RunResult RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/python3", argv);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

int Count(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        count++;
    }
    return count;
}

}  // namespace velto_test
