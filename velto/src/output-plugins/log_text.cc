// The text packet printer (see log_text.h).
//
// The display's printers take a stream; PrintToLog gives them one stream,
// made once with fopencookie, whose writes are appended to the log named by
// the call and flushed into it before the call returns.  The stream keeps
// its own buffer, so many small prints reach the log as one piece, and the
// piece is copied into the log's buffer directly (TextLogWrite wants
// terminated text and measures it again).  The pieces of every alert line
// (time, event tag, classification, priority, addresses) do not go through
// a stream or a formatter: they are appended as they are built, digit by
// digit.
#include "output-plugins/log_text.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alert_file.h"
#include "capture.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "kvutil/kvtext_log.h"
#include "kvutil/util_net.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "packet_display.h"
#include "payload_dump.h"
#include "signature.h"
#include "velto_config.h"
#include "wire.h"

namespace {

constexpr char kSeparator[] =
    "=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+\n\n";
constexpr char kDecompressedLabel[] = "Decompressed Data for this packet";
constexpr int kMaxDumpLength = 65535;
constexpr int kBogusLengthDump = 16;
constexpr int kCharsPerLine = 64;

TextLog* stream_target = nullptr;

// Appends the bytes to the log named by the running PrintToLog call, flushing
// whenever the buffer fills, as TextLogPutc would for each byte but with one
// copy per piece.  A flush that cannot write drops the rest, as the log's
// own writes cut text that does not fit.
ssize_t WriteToLog(void*, const char* bytes, size_t size) {
    TextLog* log = stream_target;
    for (size_t done = 0; done < size;) {
        size_t room = log->maxBuf - log->pos - 1;
        if (room == 0) {
            TextLogFlush(log);
            room = log->maxBuf - log->pos - 1;
            if (room == 0) {
                break;
            }
        }
        size_t length = std::min(room, size - done);
        memcpy(log->buf + log->pos, bytes + done, length);
        log->pos += static_cast<unsigned int>(length);
        done += length;
    }
    log->buf[log->pos] = '\0';
    // Everything is taken: a write error is the log's to report at its flush.
    return static_cast<ssize_t>(size);
}

// Bytes the stream collects before it hands them to WriteToLog; a dump
// longer than this goes to the log in one piece, past the buffer.
constexpr size_t kStreamBuffer = 4096;

FILE* MakeLogStream() {
    cookie_io_functions_t functions{};
    functions.write = WriteToLog;
    FILE* made = fopencookie(nullptr, "w", functions);
    if (made == nullptr) {
        ReportFatal("fopencookie() for the text log: %s\n", strerror(errno));
    }
    static char buffer[kStreamBuffer];
    setvbuf(made, buffer, _IOFBF, sizeof buffer);
    return made;
}

// Runs print(stream) with the stream writing into `log`; everything printed
// is in the log when it returns.
template <typename Print>
void PrintToLog(TextLog* log, Print print) {
    static FILE* stream = MakeLogStream();
    stream_target = log;
    print(stream);
    fflush(stream);
}

constexpr size_t kMaxDecimalDigits = 20;  // of a 64-bit value

// A string literal, appended without measuring it.
template <size_t N>
void LogLiteral(TextLog* log, const char (&text)[N]) {
    TextLogAppend(log, text, N - 1);
}

void LogDecimal(TextLog* log, uint64_t value) {
    char digits[kMaxDecimalDigits];
    TextLogAppend(log, digits, static_cast<size_t>(WriteDecimal(digits, value) - digits));
}

bool HasOutputFlag(uint32_t flag) {
    return (current_config->output_flags & flag) != 0;
}

void LogSeparator(TextLog* log) {
    TextLogWrite(log, kSeparator, sizeof kSeparator - 1);
}

// Bytes of the frame captured from `start` on.
int CapturedFrom(const Packet* packet, const uint8_t* start) {
    if (start == nullptr || packet->capture_header == nullptr || start < packet->frame) {
        return 0;
    }
    size_t offset = static_cast<size_t>(start - packet->frame);
    size_t captured = packet->capture_header->caplen;
    return offset < captured ? static_cast<int>(captured - offset) : 0;
}

// The datagram's bytes after the IP header when the transport header was
// not decoded.  The IP total length may claim more than was captured, so
// the dump stops at the captured bytes.
void LogUndecodedTransport(TextLog* log, const Packet* packet) {
    const uint8_t* ip = packet->ip_header;
    int header_length = (ip[0] & 0x0F) * 4;
    int claimed = ((ip[2] << 8) | ip[3]) - header_length;
    const uint8_t* after = ip + header_length;
    LogNetData(log, after, std::max(0, std::min(claimed, CapturedFrom(packet, after))));
}

void LogTransport(TextLog* log, const Packet* packet) {
    switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
        case IP_PROTOCOL_TCP:
            packet->tcp_header != nullptr ? LogTcpHeader(log, packet)
                                          : LogUndecodedTransport(log, packet);
            return;
        case IP_PROTOCOL_UDP:
            packet->udp_header != nullptr ? LogUdpHeader(log, packet)
                                          : LogUndecodedTransport(log, packet);
            return;
        case IP_PROTOCOL_ICMP:
            packet->icmp_header != nullptr ? LogIcmpHeader(log, packet)
                                           : LogUndecodedTransport(log, packet);
            return;
        default:
            return;
    }
}

// The unmasked payload dump the output flags select.
void LogPayloadDump(TextLog* log, const Packet* packet) {
    if (!HasOutputFlag(OUTPUT_FLAG_APP_DATA) || HasOutputFlag(OUTPUT_FLAG_VERBOSE_DUMP)) {
        if (HasOutputFlag(OUTPUT_FLAG_VERBOSE_DUMP)) {
            LogNetData(log, packet->frame, static_cast<int>(packet->capture_header->caplen));
        }
        return;
    }
    auto dump = HasOutputFlag(OUTPUT_FLAG_CHAR_DATA) ? LogCharData : LogNetData;
    dump(log, packet->payload, packet->payload_size);
    if (packet->alternate_data & PKT_ALTERNATE_DECOMPRESSED) {
        TextLogPrint(log, "%s\n", kDecompressedLabel);
        dump(log, decode_buffer, packet->alternate_size);
    }
}

}  // namespace

void LogIpPacket(TextLog* log, Packet* packet) {
    LogTimestamp(log, packet);
    if (HasOutputFlag(OUTPUT_FLAG_SHOW_DATA_LINK)) {
        LogLinkHeader(log, packet);
    }
    LogIpHeader(log, packet);
    if (packet->ip_header != nullptr && !packet->is_fragment) {
        LogTransport(log, packet);
    }
    if (packet->payload_size != 0 && obfuscation_api->payloadObfuscationRequired(packet)) {
        // A payload that must be masked is never shown unmasked: without a
        // masked copy nothing of the payload or the frame is dumped.
        if (LogObfuscatedPayload(log, packet) == 0) {
            return;
        }
    } else {
        LogPayloadDump(log, packet);
    }
    LogSeparator(log);
}

void LogArpPacket(TextLog* log, Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintArpPacket(stream, packet); });
}

void LogTimestamp(TextLog* log, const Packet* packet) {
    char text[TIMESTAMP_BUFFER_SIZE];
    FormatPacketTimestamp(packet != nullptr ? &packet->capture_header->ts : nullptr, text,
                          sizeof text);
    LogPutString(log, text);
}

void LogLinkHeader(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintLinkHeader(stream, packet); });
}

void LogTokenRingHeader(TextLog* log, const Packet* packet) {
    if (packet->token_ring_header != nullptr) {
        PrintToLog(log, [&](FILE* stream) { PrintTokenRingHeader(stream, packet); });
    }
}

void LogIpHeader(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintIpHeaderLine(stream, packet); });
}

void LogIpAddresses(TextLog* log, const Packet* packet) {
    char line[ADDRESS_LINE_SIZE];
    size_t length = FormatAddressLine(packet, line);
    TextLogAppend(log, line, length);
}

void LogTcpHeader(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintTcpHeaderLine(stream, packet); });
}

void LogUdpHeader(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintUdpHeader(stream, packet); });
}

void LogIcmpHeader(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintIcmpHeader(stream, packet); });
}

void LogEmbeddedDatagram(TextLog* log, const Packet* packet) {
    PrintToLog(log, [&](FILE* stream) { PrintOriginalDatagram(stream, packet); });
}

void LogNetData(TextLog* log, const uint8_t* bytes, int length) {
    if (length == 0) {
        TextLogPutc(log, '\n');
        return;
    }
    if (bytes == nullptr) {
        LogPutString(log, "Got NULL ptr in LogNetData()\n");
        return;
    }
    if (length < 0 || length > kMaxDumpLength) {
        if (current_config->logging_flags & LOGGING_FLAG_VERBOSE) {
            TextLogPrint(log,
                         "Got bogus buffer length (%d) for LogNetData, defaulting to %d bytes!\n",
                         length, kBogusLengthDump);
        }
        length = kBogusLengthDump;
    }
    PrintToLog(log, [&](FILE* stream) { PrintNetData(stream, bytes, length); });
}

void LogCharData(TextLog* log, const uint8_t* bytes, int length) {
    constexpr uint8_t kFirstPrintable = 0x20;
    constexpr uint8_t kLastPrintable = 0x7E;
    if (bytes == nullptr) {
        return;
    }
    for (int i = 0; i < length; i++) {
        uint8_t byte = bytes[i];
        TextLogPutc(
            log, byte >= kFirstPrintable && byte <= kLastPrintable ? static_cast<char>(byte) : '.');
        if ((i + 1) % kCharsPerLine == 0) {
            LogPutString(log, " \n");
        }
    }
    LogPutString(log, " \n ");
}

int LogObfuscatedPayload(TextLog* log, Packet* packet) {
    uint8_t* copy = nullptr;
    uint16_t copy_length = 0;
    if (obfuscation_api->getObfuscatedPayload(packet, &copy, &copy_length) != 0) {
        return -1;
    }
    if (HasOutputFlag(OUTPUT_FLAG_VERBOSE_DUMP)) {
        // The frame up to the payload, then the masked copy, each only when
        // it fits whole.
        static uint8_t frame_copy[kMaxDumpLength];
        size_t header_length = static_cast<size_t>(packet->payload - packet->frame);
        size_t length = 0;
        if (header_length <= sizeof frame_copy) {
            memcpy(frame_copy, packet->frame, header_length);
            length = header_length;
        }
        if (length + copy_length <= sizeof frame_copy) {
            memcpy(frame_copy + length, copy, copy_length);
            length += copy_length;
        }
        LogNetData(log, frame_copy, static_cast<int>(length));
    } else if (HasOutputFlag(OUTPUT_FLAG_APP_DATA)) {
        auto dump = HasOutputFlag(OUTPUT_FLAG_CHAR_DATA) ? LogCharData : LogNetData;
        dump(log, copy, copy_length);
    }
    LogSeparator(log);
    free(copy);
    return 0;
}

void LogReferences(TextLog* log, int newline) {
    const OptTreeNode* rule = current_rule;
    if (rule == nullptr) {
        return;
    }
    PrintToLog(log, [rule](FILE* stream) {
        for (const RuleReference* reference = rule->references; reference != nullptr;
             reference = reference->next) {
            PrintXrefToFile(stream, reference);
        }
    });
    if (newline && rule->references != nullptr) {
        TextLogPutc(log, '\n');
    }
}

void LogClassPriority(TextLog* log, int newline) {
    const OptTreeNode* rule = current_rule;
    if (rule == nullptr) {
        return;
    }
    if (rule->classification != nullptr && rule->classification->name != nullptr) {
        LogLiteral(log, "[Classification: ");
        LogPutString(log, rule->classification->name);
        LogLiteral(log, "] ");
    }
    LogLiteral(log, "[Priority: ");
    LogDecimal(log, rule->priority);
    LogLiteral(log, "] ");
    if (newline) {
        TextLogPutc(log, '\n');
    }
}

void LogAlertTag(TextLog* log, const AlertEvent* event) {
    if (event != nullptr) {
        // "[generator:signature:revision] ", built whole and appended once.
        char tag[3 * kMaxDecimalDigits + sizeof "[::] "];
        char* at = tag;
        *at++ = '[';
        at = WriteDecimal(at, event->sig_generator);
        *at++ = ':';
        at = WriteDecimal(at, event->sig_id);
        *at++ = ':';
        at = WriteDecimal(at, event->sig_rev);
        *at++ = ']';
        *at++ = ' ';
        TextLogAppend(log, tag, static_cast<size_t>(at - tag));
    }
    if (current_config->output_flags & OUTPUT_FLAG_ALERT_INTERFACE) {
        LogLiteral(log, " <");
        LogPutString(log, capture_interface != nullptr ? capture_interface : "NULL");
        LogLiteral(log, "> ");
    }
}

void LogPutString(TextLog* log, const char* text) {
    TextLogAppend(log, text, strlen(text));
}
