// Stand-in for capture and the packet loop (see capture.h).
#include "standins/capture.h"

#include "util.h"

namespace {
constexpr int kDefaultSnaplen = 1514;
}

int capture_datalink = 0;
int capture_snaplen = kDefaultSnaplen;
struct pcap* capture_handle = nullptr;
const char* capture_interface = nullptr;

void PrepareCaptureSource(int) {
    ReportFatal("%s(%d) Packet capture is not supported by this build.\n", __FILE__, __LINE__);
}
