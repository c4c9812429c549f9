// Payload dumps (see payload_dump.h).
//
// Hex listing layout, one line per 16 bytes: with the link-layer dump flag an
// offset column "0x%04X: " (8 characters), then 16 byte columns of "XX "
// (48), one blank, 16 text characters and the line end: 74 characters, or 66
// without offsets.  A short last line keeps its byte columns blank, so its
// text starts in the same column as in the full lines.
#include "payload_dump.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "decode_buffer.h"
#include "messages_alloc.h"
#include "packet_display.h"
#include "velto_config.h"

char* data_dump_buffer = nullptr;
size_t data_dump_buffer_size = 0;
size_t data_dump_length = 0;

namespace {

constexpr int kMaxDumpLength = 65535;
constexpr int kBogusLengthDump = 16;  // bytes dumped of an over-long buffer
constexpr int kBytesPerLine = 16;
constexpr size_t kOffsetColumns = 8;  // "0x%04X: "
constexpr size_t kByteColumns = 3;    // "XX "
constexpr size_t kTextStart = kBytesPerLine * kByteColumns + 1;
constexpr size_t kLineWithOffsets = kOffsetColumns + kTextStart + kBytesPerLine + 1;  // 74
constexpr size_t kLineWithoutOffsets = kTextStart + kBytesPerLine + 1;                // 66
constexpr int kCharsPerLine = 64;
// Room for a hex dump of 65536 bytes: 4096 lines and one more line's worth.
constexpr size_t kHexLinesMax = 4096;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kDecompressedLabel[] = "Decompressed Data for this packet";

int NeverRequired(Packet*) {
    return 0;
}

int NoCopy(Packet*, uint8_t**, uint16_t*) {
    return 1;
}

uint32_t OutputFlags() {
    return current_config->output_flags;
}

bool HasFlag(uint32_t flag) {
    return (OutputFlags() & flag) != 0;
}

char PrintableOrDot(uint8_t byte) {
    constexpr uint8_t kFirstPrintable = 0x20;
    constexpr uint8_t kLastPrintable = 0x7E;
    return byte >= kFirstPrintable && byte <= kLastPrintable ? static_cast<char>(byte) : '.';
}

// The buffer holds at least `needed` bytes afterwards (allocating or growing
// it); fatal when it cannot.  Growing keeps the larger size for later dumps.
void EnsureDumpBuffer(size_t needed) {
    if (data_dump_buffer == nullptr) {
        AllocDumpBuf();
    }
    if (data_dump_buffer_size < needed) {
        data_dump_buffer_size = needed;
        FreeDumpBuf();
        AllocDumpBuf();
    }
    if (data_dump_buffer == nullptr) {
        ReportFatal("Failed allocating %X bytes to data_dump_buffer!\n",
                    static_cast<unsigned>(data_dump_buffer_size));
    }
}

void WriteDump(FILE* stream, size_t length) {
    fwrite(data_dump_buffer, 1, length, stream);
    data_dump_length = length;
}

// Builds the hex listing of `length` bytes into the dump buffer; returns its
// length.  The buffer holds (length / 16 + 1) lines and one byte more.
size_t BuildHexListing(const uint8_t* bytes, int length, bool with_offsets) {
    size_t line_width = with_offsets ? kLineWithOffsets : kLineWithoutOffsets;
    size_t prefix = with_offsets ? kOffsetColumns : 0;
    char* out = data_dump_buffer;
    memset(out, ' ', (static_cast<size_t>(length) / kBytesPerLine + 1) * line_width + 1);
    size_t end = 0;
    for (int line_start = 0; line_start < length; line_start += kBytesPerLine) {
        char* line = out + static_cast<size_t>(line_start / kBytesPerLine) * line_width;
        if (with_offsets) {
            // "0x%04X: "; offsets stay below 0x10000 (at most 65535 bytes).
            line[0] = '0';
            line[1] = 'x';
            for (int digit = 0; digit < 4; digit++) {
                line[2 + digit] = kHexDigits[(line_start >> (12 - 4 * digit)) & 0x0F];
            }
            line[6] = ':';
        }
        int count = length - line_start < kBytesPerLine ? length - line_start : kBytesPerLine;
        for (int i = 0; i < count; i++) {
            uint8_t byte = bytes[line_start + i];
            char* column = line + prefix + static_cast<size_t>(i) * kByteColumns;
            column[0] = kHexDigits[byte >> 4];
            column[1] = kHexDigits[byte & 0x0F];
            line[prefix + kTextStart + static_cast<size_t>(i)] = PrintableOrDot(byte);
        }
        end = static_cast<size_t>(line - out) + prefix + kTextStart + static_cast<size_t>(count);
        if (line_start + kBytesPerLine < length) {
            out[end] = '\n';
        }
    }
    out[end] = '\n';
    out[end + 1] = '\n';
    return end + 2;
}

}  // namespace

ObfuscationRequiredFn payload_obfuscation_required = NeverRequired;
ObfuscatedPayloadFn payload_obfuscated_copy = NoCopy;

void AllocDumpBuf() {
    if (data_dump_buffer_size == 0) {
        size_t line_width =
            HasFlag(OUTPUT_FLAG_VERBOSE_DUMP) ? kLineWithOffsets : kLineWithoutOffsets;
        data_dump_buffer_size = kHexLinesMax * line_width + line_width + 1;
    }
    data_dump_buffer = static_cast<char*>(calloc(data_dump_buffer_size, 1));
    if (data_dump_buffer == nullptr) {
        ReportFatal("AllocDumpBuf(): Failed allocating %X bytes!\n",
                    static_cast<unsigned>(data_dump_buffer_size));
    }
}

void FreeDumpBuf() {
    free(data_dump_buffer);
    data_dump_buffer = nullptr;
    data_dump_length = 0;
}

void PrintNetData(FILE* stream, const uint8_t* bytes, int length) {
    if (length == 0) {
        fputs("\n", stream);
        return;
    }
    if (bytes == nullptr) {
        fputs("Got NULL ptr in PrintNetData()\n", stdout);
        return;
    }
    if (length < 0 || length > kMaxDumpLength) {
        if (current_config->logging_flags & LOGGING_FLAG_VERBOSE) {
            printf("Got bogus buffer length (%d) for PrintNetData, defaulting to 16 bytes!\n",
                   length);
        }
        length = kBogusLengthDump;
    }
    bool with_offsets = HasFlag(OUTPUT_FLAG_VERBOSE_DUMP);
    size_t line_width = with_offsets ? kLineWithOffsets : kLineWithoutOffsets;
    // The flags may have changed since the buffer was sized for the other
    // line width, so the need is checked for every dump.
    EnsureDumpBuffer((static_cast<size_t>(length) / kBytesPerLine + 1) * line_width + 1);
    WriteDump(stream, BuildHexListing(bytes, length, with_offsets));
}

void PrintCharData(FILE* stream, const uint8_t* bytes, int length) {
    if (bytes == nullptr || length < 0) {
        return;
    }
    size_t count = static_cast<size_t>(length);
    size_t needed = count + count / kCharsPerLine + 2;
    EnsureDumpBuffer(needed);
    char* out = data_dump_buffer;
    memset(out, ' ', needed);
    size_t position = 0;
    for (size_t i = 0; i < count; i++) {
        out[position++] = PrintableOrDot(bytes[i]);
        if ((i + 1) % kCharsPerLine == 0) {
            out[position++] = '\n';
        }
    }
    out[position++] = ' ';
    out[position++] = '\n';
    WriteDump(stream, position);
}

void PrintPayloadDump(FILE* stream, const Packet* packet, bool with_decompressed) {
    bool application = HasFlag(OUTPUT_FLAG_APP_DATA);
    bool whole_frame = HasFlag(OUTPUT_FLAG_VERBOSE_DUMP);
    if (whole_frame) {
        PrintNetData(stream, packet->frame, static_cast<int>(packet->capture_header->caplen));
        return;
    }
    if (!application) {
        return;
    }
    bool characters = HasFlag(OUTPUT_FLAG_CHAR_DATA);
    auto dump = characters ? PrintCharData : PrintNetData;
    dump(stream, packet->payload, packet->payload_size);
    if (with_decompressed && (packet->alternate_data & PKT_ALTERNATE_DECOMPRESSED) != 0) {
        fprintf(stream, "%s\n", kDecompressedLabel);
        dump(stream, decode_buffer, packet->alternate_size);
    }
}

int PrintObfuscatedPayload(FILE* stream, Packet* packet) {
    uint8_t* copy = nullptr;
    uint16_t copy_length = 0;
    if (payload_obfuscated_copy(packet, &copy, &copy_length) != 0) {
        return -1;
    }
    bool whole_frame = HasFlag(OUTPUT_FLAG_VERBOSE_DUMP);
    if (whole_frame) {
        // The frame bytes before the payload, then the masked copy.  The
        // buffer is cleared first: a part that does not fit leaves zeros,
        // and a sum above the dump limit dumps only the first 16 bytes.
        static uint8_t frame_copy[kMaxDumpLength];
        memset(frame_copy, 0, sizeof frame_copy);
        size_t header_length = static_cast<size_t>(packet->payload - packet->frame);
        if (header_length <= sizeof frame_copy) {
            memcpy(frame_copy, packet->frame, header_length);
        }
        if (header_length + copy_length <= sizeof frame_copy) {
            memcpy(frame_copy + header_length, copy, copy_length);
        }
        PrintNetData(stream, frame_copy, static_cast<int>(header_length + copy_length));
    } else if (HasFlag(OUTPUT_FLAG_APP_DATA)) {
        auto dump = HasFlag(OUTPUT_FLAG_CHAR_DATA) ? PrintCharData : PrintNetData;
        dump(stream, copy, copy_length);
    }
    PrintSeparatorLine(stream);
    packet->flags |= PKT_LOGGED;
    free(copy);
    return 0;
}
