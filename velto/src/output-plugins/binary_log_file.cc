// Names, argument items and masked frames of the binary log outputs (see
// binary_log_file.h).
#include "output-plugins/binary_log_file.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "alert_file.h"
#include "decode.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "parse_report.h"
#include "stream_api.h"
#include "velto_config.h"
#include "wire.h"

uint8_t masked_frame_buffer[LARGEST_FRAME];

bool FormatLogFilePath(char* path, size_t size, const char* name, bool stamped,
                       unsigned long seconds) {
    int result;
    if (name[0] == '/') {
        result = stamped ? BoundedPrintf(path, size, "%s.%lu", name, seconds)
                         : BoundedPrintf(path, size, "%s", name);
    } else {
        const char* log_dir = current_config != nullptr && current_config->log_dir != nullptr
                                  ? current_config->log_dir
                                  : DEFAULT_LOG_DIR;
        result = stamped ? BoundedPrintf(path, size, "%s/%s.%lu", log_dir, name, seconds)
                         : BoundedPrintf(path, size, "%s/%s", log_dir, name);
    }
    return result == 0;
}

int ProbeLogFile(const char* path, int* unlink_error) {
    constexpr mode_t kFileMode = 0666;  // less the umask, as fopen makes files
    *unlink_error = 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (fd >= 0) {
        close(fd);
        if (unlink(path) != 0) {
            *unlink_error = errno;
        }
        return 0;
    }
    if (errno != EEXIST) {
        return errno;
    }
    fd = open(path, O_WRONLY);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return 0;
}

LogFileItem SplitLogFileItem(const char* item) {
    size_t length = strcspn(item, " \t");
    const char* value = item + length;
    value += strspn(value, " \t");
    return {std::string_view(item, length), *value != '\0' ? value : nullptr};
}

uint32_t UnifiedLimitBytes(long long mebibytes, const char* unit) {
    constexpr long long kDefaultMebibytes = 128;
    constexpr long long kLargestMebibytes = 512;
    constexpr int kMebibyteShift = 20;
    if (mebibytes <= 0) {
        mebibytes = kDefaultMebibytes;
    } else if (mebibytes > kLargestMebibytes) {
        ReportInfo("%s %s(%d)=> Lowering limit of %lldMB to 512MB\n", unit,
                   parse_file_name != nullptr ? parse_file_name : "", parse_file_line, mebibytes);
        mebibytes = kLargestMebibytes;
    }
    return static_cast<uint32_t>(mebibytes << kMebibyteShift);
}

namespace {

// The frame being gathered: the writer's buffer, its room and how much of
// it the chunks have filled.
struct Gathering {
    const MaskedFrameWriter* writer;
    const pcap_pkthdr* header;  // nullptr before the first frame
    uint8_t* buffer;
    uint32_t room;
    uint32_t length;
};

int EndFrame(Gathering* gathering) {
    if (gathering->header == nullptr) {
        return 0;
    }
    const pcap_pkthdr* header = gathering->header;
    gathering->header = nullptr;
    return gathering->writer->end(header, gathering->length, gathering->writer->data);
}

// The chunk function handed to the map: a chunk with a capture header
// starts the next frame (after ending the one before); every chunk then
// appends its bytes, or its length of fill bytes.
int GatherChunk(const pcap_pkthdr* header, const uint8_t* bytes, uint16_t length, uint8_t fill,
                void* user_data) {
    auto* gathering = static_cast<Gathering*>(user_data);
    if (header != nullptr) {
        if (EndFrame(gathering) != 0) {
            return 1;
        }
        gathering->buffer = gathering->writer->begin(header, gathering->writer->data);
        if (gathering->buffer == nullptr) {
            return 1;
        }
        gathering->header = header;
        gathering->room = header->caplen;
        gathering->length = 0;
    }
    if (gathering->header == nullptr || length > gathering->room - gathering->length) {
        gathering->header = nullptr;
        return 1;
    }
    uint8_t* at = gathering->buffer + gathering->length;
    if (bytes != nullptr) {
        memcpy(at, bytes, length);
    } else {
        memset(at, fill, length);
    }
    gathering->length += length;
    return 0;
}

}  // namespace

bool MaskingRequired(Packet* packet) {
    return packet != nullptr && packet->frame != nullptr && packet->capture_header != nullptr &&
           obfuscation_api->payloadObfuscationRequired(packet) != 0;
}

bool WriteMaskedFrames(Packet* packet, const MaskedFrameWriter& writer) {
    Gathering gathering{&writer, nullptr, nullptr, 0, 0};
    bool segments = (packet->flags & PKT_REBUILT_STREAM) != 0 && stream_interface != nullptr;
    int result =
        segments ? obfuscation_api->obfuscatePacketStreamSegments(packet, GatherChunk, &gathering)
                 : obfuscation_api->obfuscatePacket(packet, GatherChunk, &gathering);
    if (result != 0) {
        return false;
    }
    return EndFrame(&gathering) == 0;
}
