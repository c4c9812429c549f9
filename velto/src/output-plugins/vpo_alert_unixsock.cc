// The `alert_unixsock` output (see vpo_alert_unixsock.h).
//
// One static datagram is zeroed, filled and sent per alert: no allocation,
// one 1856-byte memset and at most one 1514-byte copy of the frame.  The
// path check (two lstat/stat calls) runs only before the first send and
// after a send failed, not per alert.
#include "output-plugins/vpo_alert_unixsock.h"

#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "plugbase.h"
#include "velto_config.h"
#include "wire.h"

namespace {

struct UnixSockState {
    int socket = -1;
    sockaddr_un address{};
    bool verified = false;  // the path passed its check and no send failed since
    bool reported = false;  // a failed check was reported and none passed since
};

UnixSockState state;
AlertUnixSockMessage datagram;

const char* LogDirectory() {
    return current_config != nullptr && current_config->log_dir != nullptr ? current_config->log_dir
                                                                           : DEFAULT_LOG_DIR;
}

// The socket path in the log directory in force; fatal when it does not
// fit a socket address (a cut path would send the alerts elsewhere).
void SetSocketPath() {
    char path[ALERT_PATH_SIZE];
    if (BoundedPrintf(path, sizeof path, "%s/%s", LogDirectory(), ALERT_UNIXSOCK_NAME) != 0 ||
        strlen(path) >= sizeof state.address.sun_path) {
        ReportFatal("alert_unixsock: socket path %s is longer than %zu bytes\n", path,
                    sizeof state.address.sun_path - 1);
    }
    memset(&state.address, 0, sizeof state.address);
    state.address.sun_family = AF_UNIX;
    memcpy(state.address.sun_path, path, strlen(path) + 1);
    state.verified = false;
}

// After the chroot the log directory names the same place from inside.
void EnterChroot(int, void*) {
    SetSocketPath();
}

// Why the path must not be sent to, or nullptr when it may.
const char* UnsafePathReason() {
    const char* path = state.address.sun_path;
    struct stat info;
    if (lstat(path, &info) != 0) {
        return strerror(errno);
    }
    if (!S_ISSOCK(info.st_mode)) {
        return S_ISLNK(info.st_mode) ? "it is a symbolic link" : "it is not a socket";
    }
    if (stat(LogDirectory(), &info) != 0) {
        return strerror(errno);
    }
    if (info.st_mode & S_IWOTH) {
        return "every user can write its directory";
    }
    return nullptr;
}

bool PathVerified() {
    if (state.verified) {
        return true;
    }
    const char* reason = UnsafePathReason();
    if (reason != nullptr) {
        if (!state.reported) {
            ReportError("alert_unixsock: not sending alerts to %s: %s\n", state.address.sun_path,
                        reason);
            state.reported = true;
        }
        return false;
    }
    state.verified = true;
    state.reported = false;
    return true;
}

uint32_t OffsetOf(const Packet* packet, const uint8_t* header) {
    return static_cast<uint32_t>(header - packet->frame);
}

const uint8_t* TransportHeader(const Packet* packet) {
    switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            return packet->tcp_header;
        case IP_PROTOCOL_UDP:
            return packet->udp_header;
        case IP_PROTOCOL_ICMP:
            return packet->icmp_header;
        default:
            return nullptr;
    }
}

bool OtherProtocol(const Packet* packet) {
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    return protocol != IP_PROTOCOL_TCP && protocol != IP_PROTOCOL_UDP &&
           protocol != IP_PROTOCOL_ICMP;
}

void FillOffsets(AlertUnixSockMessage* out, const Packet* packet) {
    if (packet->ethernet_header != nullptr) {
        out->ethernet_offset = OffsetOf(packet, packet->ethernet_header);
    }
    if (packet->ip_header != nullptr) {
        out->ip_offset = OffsetOf(packet, packet->ip_header);
        if (const uint8_t* transport = TransportHeader(packet); transport != nullptr) {
            out->transport_offset = OffsetOf(packet, transport);
        } else if (OtherProtocol(packet)) {
            out->flags |= ALERT_UNIXSOCK_OTHER_PROTOCOL;
        }
    }
    if (packet->payload != nullptr && packet->payload_size != 0) {
        out->payload_offset = OffsetOf(packet, packet->payload);
    }
}

struct MaskedCopy {
    uint8_t* out;
    size_t wanted;
    size_t done;
};

int AppendMaskedChunk(const pcap_pkthdr*, const uint8_t* bytes, uint16_t length, uint8_t fill,
                      void* user_data) {
    auto* copy = static_cast<MaskedCopy*>(user_data);
    size_t take = std::min<size_t>(length, copy->wanted - copy->done);
    if (bytes != nullptr) {
        memcpy(copy->out + copy->done, bytes, take);
    } else {
        memset(copy->out + copy->done, fill, take);
    }
    copy->done += take;
    return copy->done == copy->wanted ? 1 : 0;  // stop once the datagram is full
}

// The frame's first bytes as the obfuscation map masks them; all zero when
// the map cannot produce them.
void CopyMaskedFrame(uint8_t* out, size_t wanted, Packet* packet) {
    MaskedCopy copy{out, wanted, 0};
    obfuscation_api->obfuscatePacket(packet, AppendMaskedChunk, &copy);
    if (copy.done != wanted) {
        memset(out, 0, wanted);
    }
}

}  // namespace

void AlertUnixSockSetup() {
    RegisterOutputKeyword("alert_unixsock", OUTPUT_TYPE_FLAG_ALERT, AlertUnixSockInit);
}

void AlertUnixSockInit(char*) {
    SetSocketPath();
    const char* path = state.address.sun_path;
    if (access(path, W_OK) != 0) {
        ReportError("%s file doesn't exist or isn't writable!\n", path);
    }
    state.socket = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (state.socket < 0) {
        ReportFatal("socket() call failed: %s", strerror(errno));
    }
    state.reported = false;
    if (current_config != nullptr && current_config->chroot_dir != nullptr) {
        AddOutputPostConfigFunc(EnterChroot, nullptr);
    }
    AddOutputFunc(AlertUnixSock, OUTPUT_TYPE_FLAG_ALERT, nullptr);
    AddPluginCleanExitFunc(AlertUnixSockCleanExit, nullptr);
    AddPluginRestartFunc(AlertUnixSockRestart, nullptr);
}

void AlertUnixSockFill(AlertUnixSockMessage* out, Packet* packet, const char* message,
                       const AlertEvent* event) {
    memset(out, 0, sizeof *out);
    if (event != nullptr) {
        out->event = *event;
    }
    if (packet != nullptr && packet->frame != nullptr && packet->capture_header != nullptr) {
        const pcap_pkthdr* header = packet->capture_header;
        out->capture_header = {static_cast<uint64_t>(header->ts.tv_sec),
                               static_cast<uint64_t>(header->ts.tv_usec), header->caplen,
                               header->len};
        size_t length = std::min<size_t>(header->caplen, sizeof out->packet);
        if (obfuscation_api->payloadObfuscationRequired(packet)) {
            CopyMaskedFrame(out->packet, length, packet);
        } else {
            memcpy(out->packet, packet->frame, length);
        }
    } else {
        out->flags |= ALERT_UNIXSOCK_NO_PACKET;
    }
    if (message != nullptr) {
        BoundedStrcpy(out->alert_message, message, sizeof out->alert_message);
    }
    if (!(out->flags & ALERT_UNIXSOCK_NO_PACKET)) {
        FillOffsets(out, packet);
    }
}

void AlertUnixSock(Packet* packet, char* message, void*, AlertEvent* event) {
    if (state.socket < 0 || !PathVerified()) {
        return;
    }
    AlertUnixSockFill(&datagram, packet, message, event);
    if (sendto(state.socket, &datagram, sizeof datagram, 0,
               reinterpret_cast<const sockaddr*>(&state.address), sizeof state.address) < 0) {
        // The listener may have gone or been replaced: check the path again.
        state.verified = false;
    }
}

void AlertUnixSockCleanExit(int, void*) {
    if (state.socket >= 0) {
        close(state.socket);
        state.socket = -1;
    }
}

void AlertUnixSockRestart(int signal, void* context) {
    AlertUnixSockCleanExit(signal, context);
}

const char* AlertUnixSockPath() {
    return state.address.sun_path;
}
