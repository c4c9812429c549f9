// The `database` output's function (see vpo_database.h): one event as the
// rows of one transaction.  The rule's signature, classification and
// references are looked up and created first (at once, inside the
// transaction), then the event row and, by protocol and detail level, the
// header, option and payload rows run in that order.  The first failure
// rolls the whole event back; an event whose connection the client library
// re-established is replayed once from BEGIN.  Either way the sensor's next
// event id advances, so the ids of rolled-back events are gaps.
//
// Every value, text from rules and packets included, is bound to its
// statement (database_sql.h).  Costs per event: one round trip per
// statement; a known signature is one lookup, a new one up to three
// statements for its class, three for itself and seven per reference; then
// one statement per row.  The texts of options and payload are made per
// event (the payload's at most 5 bytes per payload byte, for ascii).
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "alert_file.h"
#include "decode.h"
#include "detect.h"
#include "engine_util.h"
#include "messages_alloc.h"
#include "obfuscation.h"
#include "output-plugins/database_sql.h"
#include "output-plugins/vpo_database.h"
#include "signature.h"

namespace {

// ---- Statements (the MySQL forms, every value bound) ----

constexpr const char kEventInsert[] =
    "INSERT INTO event (sid,cid,signature,timestamp) VALUES (?, ?, ?, ?)";
constexpr const char kIpFastInsert[] =
    "INSERT INTO iphdr (sid, cid, ip_src, ip_dst, ip_proto) VALUES (?,?,?,?,?)";
constexpr const char kIpFullInsert[] =
    "INSERT INTO iphdr (sid, cid, ip_src, ip_dst, ip_ver, ip_hlen,        ip_tos, ip_len, ip_id, ip_flags, ip_off,       ip_ttl, ip_proto, ip_csum) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kTcpFastInsert[] =
    "INSERT INTO tcphdr (sid,cid,tcp_sport,tcp_dport,tcp_flags) VALUES (?,?,?,?,?)";
constexpr const char kTcpFullInsert[] =
    "INSERT INTO tcphdr (sid, cid, tcp_sport, tcp_dport,         tcp_seq, tcp_ack, tcp_off, tcp_res,         tcp_flags, tcp_win, tcp_csum, tcp_urp) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char kUdpFastInsert[] =
    "INSERT INTO udphdr (sid, cid, udp_sport, udp_dport) VALUES (?, ?, ?, ?)";
constexpr const char kUdpFullInsert[] =
    "INSERT INTO udphdr (sid, cid, udp_sport, udp_dport, udp_len, udp_csum) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char kIcmpFastInsert[] =
    "INSERT INTO icmphdr (sid, cid, icmp_type, icmp_code) VALUES (?,?,?,?)";
constexpr const char kIcmpFullInsert[] =
    "INSERT INTO icmphdr (sid, cid, icmp_type, icmp_code, icmp_csum, icmp_id, icmp_seq) VALUES (?,?,?,?,?,?,?)";
constexpr const char kOptionInsert[] =
    "INSERT INTO opt (sid,cid,optid,opt_proto,opt_code,opt_len,opt_data) VALUES (?,?,?,?,?,?,?)";
constexpr const char kDataInsert[] = "INSERT INTO data (sid,cid,data_payload) VALUES (?,?,?)";

constexpr const char kClassSelect[] =
    "SELECT sig_class_id   FROM sig_class  WHERE sig_class_name = ?";
constexpr const char kClassInsert[] = "INSERT INTO sig_class (sig_class_name) VALUES (?)";
// MariaDB also knows ref_system_id as a column attribute: it is quoted.
constexpr const char kSystemSelect[] =
    "SELECT `ref_system_id`   FROM reference_system  WHERE ref_system_name = ?";
constexpr const char kSystemInsert[] = "INSERT INTO reference_system (ref_system_name) VALUES (?)";
constexpr const char kReferenceSelect[] =
    "SELECT ref_id   FROM reference  WHERE `ref_system_id` = ?    AND ref_tag = ?";
constexpr const char kReferenceInsert[] =
    "INSERT INTO reference (`ref_system_id`, ref_tag) VALUES (?, ?)";
constexpr const char kSignatureReferenceInsert[] =
    "INSERT INTO sig_reference (sig_id, ref_seq, ref_id) VALUES (?, ?, ?)";

// Signature columns an event fills only when its value is not 0, in order.
constexpr const char* kSignatureColumns[] = {",sig_class_id", ",sig_priority", ",sig_rev",
                                             ",sig_sid", ",sig_gid"};
constexpr size_t kSignatureTextSize = 256;

// ---- Header fields not named in decode.h ----

constexpr size_t kIpTosOffset = 1;
constexpr size_t kIpChecksumOffset = 10;
constexpr size_t kTcpAckOffset = 8;
constexpr size_t kTcpWindowOffset = 14;
constexpr size_t kTcpChecksumOffset = 16;
constexpr size_t kTcpUrgentOffset = 18;
constexpr size_t kIcmpChecksumOffset = 2;
constexpr size_t kIcmpIdOffset = 4;
constexpr size_t kIcmpSequenceOffset = 6;
// Identifier and sequence are the second 4 bytes of an ICMP header, which
// the decoder does not require of every type.
constexpr size_t kIcmpIdSequenceEnd = 8;

constexpr unsigned kOptionProtoIp = 0;
constexpr unsigned kOptionProtoTcp = IP_PROTOCOL_TCP;

// A DATETIME takes the time to the second: "YYYY-MM-DD hh:mm:ss".
constexpr size_t kTimestampLongest = 20;
constexpr size_t kTimestampCut = 19;
// A reference tag is copied into a 100-character bound before it is stored.
constexpr size_t kReferenceTagBound = 100;

enum class EventOutcome {
    kStored,
    kFailed,       // a statement failed: rolled back
    kUnbuildable,  // a statement could not be made: rolled back, id kept
};

// One row's statement and values, run after the signature statements.
struct PendingRow {
    const char* sql;
    DatabaseValue values[DATABASE_MAX_VALUES];
    size_t count;
};

// The event's rows in the order they run, and the texts they point at.
class EventRows {
  public:
    ~EventRows() {
        for (char* text : texts_) {
            free(text);
        }
    }
    void Add(const char* sql, std::initializer_list<DatabaseValue> values) {
        PendingRow row{sql, {}, values.size()};
        std::copy(values.begin(), values.end(), row.values);
        rows_.push_back(row);
    }
    // Keeps a new text until the rows ran.
    const char* Keep(char* text) {
        texts_.push_back(text);
        return text;
    }
    const std::vector<PendingRow>& rows() const { return rows_; }

  private:
    std::vector<PendingRow> rows_;
    std::vector<char*> texts_;
};

struct EventInput {
    DatabaseContext* context;
    Packet* packet;  // nullptr: an event without packet
    const char* message;
    uint32_t gid, sid, rev, priority;
};

DatabaseValue Number(unsigned long long value) {
    return DatabaseNumber(value);
}

// ---- Signature, classification and references ----

// "= ?" with the value, or "IS NULL" for 0.
const char* Condition(uint32_t value) {
    return value != 0 ? "= ?" : "IS NULL";
}

uint32_t SelectSignature(DatabaseConnection* db, const EventInput& in) {
    char sql[kSignatureTextSize];
    BoundedPrintf(
        sql, sizeof sql,
        "SELECT sig_id   FROM signature  WHERE sig_name = ?    AND sig_rev %s    AND sig_sid %s    AND sig_gid %s ",
        Condition(in.rev), Condition(in.sid), Condition(in.gid));
    DatabaseValue values[4] = {DatabaseText(in.message)};
    size_t count = 1;
    for (uint32_t value : {in.rev, in.sid, in.gid}) {
        if (value != 0) {
            values[count++] = Number(value);
        }
    }
    return DatabaseSelectInt(db, sql, values, count);
}

// Looks a name up, inserting it when absent: its id, or 0.
uint32_t FindOrInsertName(DatabaseConnection* db, const char* select, const char* insert,
                          const char* name) {
    DatabaseValue value = DatabaseText(name);
    uint32_t id = DatabaseSelectInt(db, select, {value});
    if (id == 0 && !db->event_failed) {
        DatabaseExecute(db, insert, {value});
        if (!db->event_failed) {
            id = DatabaseSelectInt(db, select, {value});
        }
    }
    return id;
}

uint32_t ClassId(DatabaseConnection* db) {
    const OptTreeNode* rule = current_rule;
    if (rule == nullptr || rule->classification == nullptr ||
        rule->classification->type == nullptr) {
        return 0;
    }
    uint32_t id = FindOrInsertName(db, kClassSelect, kClassInsert, rule->classification->type);
    if (id == 0 && !db->event_failed) {
        ReportError("database: unable to write classification\n");
    }
    return id;
}

uint32_t InsertSignature(DatabaseConnection* db, const EventInput& in, uint32_t class_id) {
    char columns[kSignatureTextSize] = "sig_name";
    char marks[kSignatureTextSize] = "?";
    DatabaseValue values[1 + std::size(kSignatureColumns)] = {DatabaseText(in.message)};
    size_t count = 1;
    const uint32_t fields[] = {class_id, in.priority, in.rev, in.sid, in.gid};
    for (size_t i = 0; i < std::size(fields); i++) {
        if (fields[i] != 0) {
            BoundedAppendf(columns, sizeof columns, "%s", kSignatureColumns[i]);
            BoundedAppendf(marks, sizeof marks, ",?");
            values[count++] = Number(fields[i]);
        }
    }
    char sql[3 * kSignatureTextSize];
    BoundedPrintf(sql, sizeof sql, "INSERT INTO signature (%s) VALUES (%s)", columns, marks);
    DatabaseExecute(db, sql, values, count);
    if (db->event_failed) {
        return 0;
    }
    uint32_t id = SelectSignature(db, in);
    if (id == 0 && !db->event_failed) {
        ReportError("database: Problem inserting a new signature '%s': %s\n", in.message, sql);
    }
    return id;
}

// The rule's references for a new signature: kUnbuildable for a tag too
// long to store, else kStored (statement failures are in event_failed).
EventOutcome InsertReferences(DatabaseConnection* db, uint32_t signature_id) {
    const OptTreeNode* rule = current_rule;
    unsigned sequence = 1;
    for (const RuleReference* ref = rule != nullptr ? rule->references : nullptr;
         ref != nullptr && !db->event_failed; ref = ref->next) {
        uint32_t system_id = 0;
        if (ref->system != nullptr && ref->system->name != nullptr) {
            system_id = FindOrInsertName(db, kSystemSelect, kSystemInsert, ref->system->name);
        }
        if (db->event_failed) {
            break;
        }
        if (system_id == 0) {
            ReportError("database: Unable to insert unknown reference tag ('%s') used in rule.\n",
                        ref->id);
            continue;
        }
        DatabaseValue system = Number(system_id);
        DatabaseValue tag = DatabaseText(ref->id);
        uint32_t ref_id = DatabaseSelectInt(db, kReferenceSelect, {system, tag});
        if (ref_id == 0 && !db->event_failed) {
            if (strlen(ref->id) >= kReferenceTagBound) {
                return EventOutcome::kUnbuildable;
            }
            DatabaseExecute(db, kReferenceInsert, {system, tag});
            if (!db->event_failed) {
                ref_id = DatabaseSelectInt(db, kReferenceSelect, {system, tag});
            }
            if (ref_id == 0 && !db->event_failed) {
                ReportError("database: Unable to insert the alert reference into the DB\n");
            }
        }
        if (!db->event_failed) {
            DatabaseExecute(db, kSignatureReferenceInsert,
                            {Number(signature_id), Number(sequence), Number(ref_id)});
            sequence++;
        }
    }
    return EventOutcome::kStored;
}

// The event's signature id, created with its class and references when
// new.
EventOutcome SignatureId(DatabaseConnection* db, const EventInput& in, uint32_t* id) {
    *id = SelectSignature(db, in);
    if (*id != 0 || db->event_failed) {
        return EventOutcome::kStored;
    }
    uint32_t class_id = ClassId(db);
    if (db->event_failed) {
        return EventOutcome::kStored;
    }
    *id = InsertSignature(db, in, class_id);
    if (db->event_failed) {
        return EventOutcome::kStored;
    }
    return InsertReferences(db, *id);
}

// ---- Header, option and payload rows ----

// Option data in the sensor's encoding (base64, else hex).
const char* OptionText(EventRows* rows, const PacketOption& option, int encoding) {
    if (option.length == 0 || option.data == nullptr) {
        return "";
    }
    return rows->Keep(encoding == DATABASE_ENCODING_BASE64
                          ? Base64Encode(option.data, option.length)
                          : BytesToHex(option.data, option.length));
}

void AddOptions(EventRows* rows, const EventInput& in, const PacketOption* options, int count,
                unsigned proto) {
    DatabaseContext* context = in.context;
    for (int i = 0; i < count && i < PACKET_OPTION_MAX; i++) {
        const char* text = OptionText(rows, options[i], context->encoding);
        rows->Add(kOptionInsert,
                  {Number(context->sensor->sid), Number(context->sensor->cid),
                   Number(static_cast<unsigned>(i)), Number(proto), Number(options[i].code),
                   Number(options[i].length), DatabaseText(text)});
    }
}

void AddTcpRows(EventRows* rows, const EventInput& in, bool full) {
    const uint8_t* tcp = in.packet->tcp_header;
    DatabaseValue sid = Number(in.context->sensor->sid);
    DatabaseValue cid = Number(in.context->sensor->cid);
    DatabaseValue source = Number(ReadBe16(tcp));
    DatabaseValue destination = Number(ReadBe16(tcp + PORTS_DESTINATION_OFFSET));
    DatabaseValue flags = Number(tcp[TCP_FLAGS_OFFSET]);
    if (!full) {
        rows->Add(kTcpFastInsert, {sid, cid, source, destination, flags});
        return;
    }
    uint8_t offset_byte = tcp[TCP_DATA_OFFSET_OFFSET];
    rows->Add(
        kTcpFullInsert,
        {sid, cid, source, destination, Number(ReadBe32(tcp + TCP_SEQUENCE_OFFSET)),
         Number(ReadBe32(tcp + kTcpAckOffset)), Number(offset_byte >> 4),
         Number(offset_byte & 0x0F), flags, Number(ReadBe16(tcp + kTcpWindowOffset)),
         Number(ReadBe16(tcp + kTcpChecksumOffset)), Number(ReadBe16(tcp + kTcpUrgentOffset))});
    AddOptions(rows, in, in.packet->tcp_options, in.packet->tcp_option_count, kOptionProtoTcp);
}

void AddUdpRow(EventRows* rows, const EventInput& in, bool full) {
    const uint8_t* udp = in.packet->udp_header;
    DatabaseValue sid = Number(in.context->sensor->sid);
    DatabaseValue cid = Number(in.context->sensor->cid);
    DatabaseValue source = Number(ReadBe16(udp));
    DatabaseValue destination = Number(ReadBe16(udp + PORTS_DESTINATION_OFFSET));
    if (!full) {
        rows->Add(kUdpFastInsert, {sid, cid, source, destination});
        return;
    }
    rows->Add(kUdpFullInsert,
              {sid, cid, source, destination, Number(ReadBe16(udp + UDP_LENGTH_OFFSET)),
               Number(ReadBe16(udp + UDP_CHECKSUM_OFFSET))});
}

// ICMP bytes the packet holds from the ICMP header on.
size_t IcmpBytes(const Packet* packet) {
    const uint8_t* end = packet->ip_payload + packet->ip_payload_size;
    return packet->icmp_header < end ? static_cast<size_t>(end - packet->icmp_header) : 0;
}

void AddIcmpRow(EventRows* rows, const EventInput& in, bool full) {
    const uint8_t* icmp = in.packet->icmp_header;
    DatabaseValue sid = Number(in.context->sensor->sid);
    DatabaseValue cid = Number(in.context->sensor->cid);
    DatabaseValue type = Number(icmp[0]);
    DatabaseValue code = Number(icmp[1]);
    if (!full) {
        rows->Add(kIcmpFastInsert, {sid, cid, type, code});
        return;
    }
    bool has_id = IcmpBytes(in.packet) >= kIcmpIdSequenceEnd;
    rows->Add(kIcmpFullInsert,
              {sid, cid, type, code, Number(ReadBe16(icmp + kIcmpChecksumOffset)),
               has_id ? Number(ReadBe16(icmp + kIcmpIdOffset)) : DatabaseNull(),
               has_id ? Number(ReadBe16(icmp + kIcmpSequenceOffset)) : DatabaseNull()});
}

void AddIpRows(EventRows* rows, const EventInput& in, bool full) {
    const Packet* packet = in.packet;
    const uint8_t* ip = packet->ip_header;
    DatabaseValue sid = Number(in.context->sensor->sid);
    DatabaseValue cid = Number(in.context->sensor->cid);
    DatabaseValue source = Number(ReadBe32(ip + IPV4_SOURCE_OFFSET));
    DatabaseValue destination = Number(ReadBe32(ip + IPV4_DESTINATION_OFFSET));
    DatabaseValue proto = Number(ip[IPV4_PROTOCOL_OFFSET]);
    if (!full) {
        rows->Add(kIpFastInsert, {sid, cid, source, destination, proto});
        return;
    }
    rows->Add(kIpFullInsert,
              {sid, cid, source, destination, Number(ip[0] >> 4), Number(ip[0] & 0x0F),
               Number(ip[kIpTosOffset]), Number(ReadBe16(ip + IPV4_TOTAL_LENGTH_OFFSET)),
               Number(ReadBe16(ip + IPV4_ID_OFFSET)), Number(packet->is_fragment ? 1 : 0),
               Number(packet->fragment_offset), Number(ip[IPV4_TTL_OFFSET]), proto,
               Number(ReadBe16(ip + kIpChecksumOffset))});
    AddOptions(rows, in, packet->ip_options, packet->ip_option_count, kOptionProtoIp);
}

// The payload in the sensor's encoding, masked where the obfuscation map
// says; nullptr (no data row) when masking or encoding failed.
char* PayloadText(const EventInput& in) {
    Packet* packet = in.packet;
    const uint8_t* bytes = packet->payload;
    size_t length = packet->payload_size;
    uint8_t* masked = nullptr;
    if (obfuscation_api->payloadObfuscationRequired(packet)) {
        uint16_t masked_length = 0;
        if (obfuscation_api->getObfuscatedPayload(packet, &masked, &masked_length) != 0) {
            return nullptr;
        }
        bytes = masked;
        length = masked_length;
    }
    char* text = nullptr;
    switch (in.context->encoding) {
        case DATABASE_ENCODING_BASE64:
            text = Base64Encode(bytes, length);
            break;
        case DATABASE_ENCODING_ASCII:
            text = ascii(reinterpret_cast<const char*>(bytes), length);
            break;
        default:
            text = BytesToHex(bytes, length);
            break;
    }
    free(masked);
    return text;
}

void AddPacketRows(EventRows* rows, const EventInput& in) {
    Packet* packet = in.packet;
    bool full = in.context->detail == DATABASE_DETAIL_FULL;
    if (packet->ip_header == nullptr) {
        return;
    }
    if (!packet->is_fragment) {
        switch (packet->ip_header[IPV4_PROTOCOL_OFFSET]) {
            case IP_PROTOCOL_ICMP:
                if (packet->icmp_header != nullptr) {
                    AddIcmpRow(rows, in, full);
                }
                break;
            case IP_PROTOCOL_TCP:
                if (packet->tcp_header != nullptr) {
                    AddTcpRows(rows, in, full);
                }
                break;
            case IP_PROTOCOL_UDP:
                if (packet->udp_header != nullptr) {
                    AddUdpRow(rows, in, full);
                }
                break;
            default:
                break;
        }
    }
    AddIpRows(rows, in, full);
    if (full && packet->payload_size != 0 && packet->payload != nullptr) {
        if (char* text = PayloadText(in)) {
            rows->Add(kDataInsert,
                      {Number(in.context->sensor->sid), Number(in.context->sensor->cid),
                       DatabaseText(rows->Keep(text))});
        }
    }
}

// "YYYY-MM-DD hh:mm:ss" of the packet (the current time without one) in
// the sensor's time zone.
char* EventTimestamp(const EventInput& in) {
    char* stamp = in.packet != nullptr && in.packet->capture_header != nullptr
                      ? FormatTimestampIso(&in.packet->capture_header->ts, in.context->tz)
                      : CurrentTimestampIso();
    if (strlen(stamp) > kTimestampLongest) {
        stamp[kTimestampCut] = '\0';
    }
    return stamp;
}

// Everything between BEGIN and COMMIT.
EventOutcome WriteEventStatements(const EventInput& in) {
    DatabaseConnection* db = &in.context->connection;
    uint32_t signature_id = 0;
    EventOutcome outcome = SignatureId(db, in, &signature_id);
    if (outcome != EventOutcome::kStored || db->event_failed) {
        return db->event_failed ? EventOutcome::kFailed : outcome;
    }
    EventRows rows;
    const char* stamp = rows.Keep(EventTimestamp(in));
    rows.Add(kEventInsert, {Number(in.context->sensor->sid), Number(in.context->sensor->cid),
                            Number(signature_id), DatabaseText(stamp)});
    if (in.packet != nullptr) {
        AddPacketRows(&rows, in);
    }
    for (const PendingRow& row : rows.rows()) {
        if (!DatabaseExecute(db, row.sql, row.values, row.count)) {
            return EventOutcome::kFailed;
        }
    }
    return EventOutcome::kStored;
}

// One try of the whole event, from BEGIN to COMMIT or ROLLBACK.
EventOutcome WriteEvent(const EventInput& in) {
    DatabaseConnection* db = &in.context->connection;
    db->in_event = 1;
    db->event_failed = 0;
    EventOutcome outcome = EventOutcome::kFailed;
    if (DatabaseExecute(db, "BEGIN")) {
        outcome = WriteEventStatements(in);
    }
    if (outcome == EventOutcome::kStored && !DatabaseExecute(db, "COMMIT")) {
        outcome = EventOutcome::kFailed;
    }
    if (outcome == EventOutcome::kUnbuildable) {
        ReportError("Database: Unable to construct query - output error or truncation\n");
    }
    if (outcome != EventOutcome::kStored) {
        DatabaseExecute(db, "ROLLBACK");
    }
    db->in_event = 0;
    return outcome;
}

}  // namespace

void Database(Packet* packet, char* message, void* data, AlertEvent* event) {
    auto* context = static_cast<DatabaseContext*>(data);
    if (context == nullptr || context->sensor == nullptr || context->connection.mysql == nullptr) {
        return;
    }
    EventInput in{context, packet, message != nullptr ? message : "", 0, 0, 0, 0};
    if (event != nullptr) {
        in.gid = event->sig_generator;
        in.sid = event->sig_id;
        in.rev = event->sig_rev;
        in.priority = event->priority;
    }
    DatabaseConnection* db = &context->connection;
    unsigned long connection_id = DatabaseConnectionId(db);
    EventOutcome outcome = WriteEvent(in);
    if (outcome == EventOutcome::kFailed && DatabaseReconnected(db, connection_id)) {
        outcome = WriteEvent(in);
    }
    if (outcome == EventOutcome::kUnbuildable) {
        return;
    }
    if (outcome == EventOutcome::kFailed) {
        ReportError("database: event %u of sensor %u was rolled back and is not stored\n",
                    context->sensor->cid, context->sensor->sid);
    }
    context->sensor->cid++;
}
