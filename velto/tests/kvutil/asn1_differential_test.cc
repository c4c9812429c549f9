// The BER decoder against an independent one: well-formed encodings made
// here (SNMP-like messages, deep nesting, indefinite lengths, long tags and
// lengths, every class) are decoded by us and by `openssl asn1parse`, and
// every element must agree on its depth, content offset, length (or
// indefinite form, measured up to the end-of-contents marker openssl
// reports), primitive or constructed form and class and tag.  Malformed
// input is left to the fuzz target: our decoder is lenient on purpose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kvutil/asn1.h"
#include "support/run_velto.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr uint8_t kUniversal = 0x00;
constexpr uint8_t kApplication = 0x40;
constexpr uint8_t kContext = 0x80;
constexpr uint8_t kPrivate = 0xC0;

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes Identifier(uint8_t asn1_class, bool constructed, uint32_t tag) {
    const uint8_t first = asn1_class | (constructed ? ASN1_CONSTRUCTED : 0);
    if (tag < ASN1_TAG_MASK) {
        return {static_cast<uint8_t>(first | tag)};
    }
    Bytes digits;
    for (uint32_t rest = tag; rest != 0 || digits.empty(); rest >>= 7) {
        digits.insert(digits.begin(),
                      static_cast<uint8_t>((rest & 0x7F) | (digits.empty() ? 0 : 0x80)));
    }
    Bytes out = {static_cast<uint8_t>(first | ASN1_TAG_MASK)};
    Append(out, digits);
    return out;
}

Bytes Length(size_t length) {
    if (length < 0x80) {
        return {static_cast<uint8_t>(length)};
    }
    Bytes digits;
    for (size_t rest = length; rest != 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<uint8_t>(rest & 0xFF));
    }
    Bytes out = {static_cast<uint8_t>(0x80 | digits.size())};
    Append(out, digits);
    return out;
}

Bytes Element(uint8_t asn1_class, bool constructed, uint32_t tag, const Bytes& content,
              bool indefinite = false) {
    Bytes out = Identifier(asn1_class, constructed, tag);
    if (indefinite) {
        out.push_back(0x80);
        Append(out, content);
        Append(out, {0x00, 0x00});
    } else {
        Append(out, Length(content.size()));
        Append(out, content);
    }
    return out;
}

Bytes Sequence(const std::vector<Bytes>& items, bool indefinite = false) {
    Bytes content;
    for (const Bytes& item : items) {
        Append(content, item);
    }
    return Element(kUniversal, true, 16, content, indefinite);
}

Bytes Integer(uint32_t value) {
    Bytes content = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    while (content.size() > 1 && content[0] == 0 && content[1] < 0x80) {
        content.erase(content.begin());
    }
    if (content[0] >= 0x80) {
        content.insert(content.begin(), 0x00);
    }
    return Element(kUniversal, false, 2, content);
}

Bytes OctetString(const std::string& text) {
    return Element(kUniversal, false, 4, Bytes(text.begin(), text.end()));
}

// An SNMP-like message: version, community, a PDU with a request id, error
// fields and varbinds of an object identifier and a value.
Bytes SnmpMessage(std::mt19937& random, bool indefinite) {
    std::vector<Bytes> bindings;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; i++) {
        Bytes oid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, static_cast<uint8_t>(1 + random() % 9),
                     0x00};
        Bytes value = random() % 2 != 0 ? Element(kUniversal, false, 5, {})
                                        : OctetString(std::string(random() % 300, 'v'));
        bindings.push_back(Sequence({Element(kUniversal, false, 6, oid), value}, indefinite));
    }
    Bytes pdu_content;
    Append(pdu_content, Integer(static_cast<uint32_t>(random())));
    Append(pdu_content, Integer(0));
    Append(pdu_content, Integer(0));
    Append(pdu_content, Sequence(bindings, indefinite));
    const auto pdu_tag = static_cast<uint32_t>(random() % 4);
    return Sequence({Integer(1), OctetString("public"),
                     Element(kContext, true, pdu_tag, pdu_content, indefinite)},
                    indefinite);
}

Bytes Nested(std::mt19937& random, int depth) {
    Bytes inner = Integer(static_cast<uint32_t>(random()));
    for (int level = 0; level < depth; level++) {
        inner = Sequence({inner}, random() % 2 != 0);
    }
    return inner;
}

// A random tree of every class, long tags, long lengths, both length forms.
Bytes RandomTree(std::mt19937& random, int depth) {
    static constexpr uint8_t kClasses[] = {kApplication, kContext, kPrivate};
    const uint8_t asn1_class = kClasses[random() % 3];
    const uint32_t tag = random() % 3 == 0 ? 31 + random() % 20000 : random() % 31;
    if (depth == 0 || random() % 3 == 0) {
        Bytes content(random() % 3 == 0 ? random() % 400 : random() % 8);
        for (uint8_t& byte : content) {
            byte = static_cast<uint8_t>(random());
        }
        return Element(asn1_class, false, tag, content);
    }
    Bytes content;
    const int children = static_cast<int>(random() % 4);
    for (int i = 0; i < children; i++) {
        Append(content, RandomTree(random, depth - 1));
    }
    return Element(asn1_class, true, tag, content, random() % 3 == 0);
}

// One element as both decoders report it.
struct Row {
    int depth;
    long content_offset;
    long length;  // -1: indefinite
    bool constructed;
    std::string name;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "d=" << row.depth << " @" << row.content_offset << " l=" << row.length
               << (row.constructed ? " cons " : " prim ") << row.name;
}

std::string NameOf(const ASN1_TYPE* node) {
    if (node->asn1_class == kUniversal) {
        switch (node->tag_num) {
            case 2:
                return "INTEGER";
            case 4:
                return "OCTET STRING";
            case 5:
                return "NULL";
            case 6:
                return "OBJECT";
            case 16:
                return "SEQUENCE";
            default:
                return "<ASN1 " + std::to_string(node->tag_num) + ">";
        }
    }
    const char* prefix = node->asn1_class == kApplication ? "appl"
                         : node->asn1_class == kContext   ? "cont"
                                                          : "priv";
    return std::string(prefix) + " [ " + std::to_string(node->tag_num) + " ]";
}

void OurRows(const ASN1_TYPE* node, int depth, const uint8_t* base, std::vector<Row>& rows) {
    for (; node != nullptr; node = node->next) {
        const bool indefinite = node->len_type == ASN1_LEN_INDEFINITE;
        rows.push_back({depth, static_cast<long>(node->data - base),
                        static_cast<long>(node->length), node->flag != 0, NameOf(node)});
        if (indefinite) {
            // The measured length stands beside the row, checked against the
            // marker openssl reports.
            rows.back().length = -1;
            rows.push_back({depth + 1, -2, static_cast<long>(node->length), false, "measured"});
        }
        OurRows(node->child, depth + 1, base, rows);
    }
}

// openssl's lines, each end-of-contents marker turned into the measured
// length of the indefinite element it closes.
std::vector<Row> OpensslRows(const std::string& output) {
    static const std::regex line(
        R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(prim|cons):\s*([^:]*?)\s*(\[HEX DUMP\])?\s*(:.*)?$)");
    std::vector<Row> rows;
    std::vector<size_t> open;  // rows of indefinite elements not yet closed, innermost last
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "unexpected openssl line: " << text;
            continue;
        }
        const long offset = std::stol(m[1]);
        const int depth = std::stoi(m[2]);
        const long content = offset + std::stol(m[3]);
        if (m[6] == "EOC") {
            EXPECT_FALSE(open.empty()) << text;
            if (!open.empty()) {
                const Row& opened = rows[open.back()];
                rows.insert(rows.begin() + static_cast<long>(open.back()) + 1,
                            Row{depth, -2, offset - opened.content_offset, false, "measured"});
                open.pop_back();
            }
            continue;
        }
        const bool indefinite = m[4] == "inf";
        rows.push_back({depth, content, indefinite ? -1 : std::stol(m[4]), m[5] == "cons", m[6]});
        if (indefinite) {
            open.push_back(rows.size() - 1);
        }
    }
    return rows;
}

TEST(Asn1Differential, WellFormedEncodingsDecodeAsOpensslReadsThem) {
    ASSERT_EQ(access(kOpenssl, X_OK), 0) << "openssl is not installed (velto/deps.txt)";
    velto_test::TempDir dir;
    std::mt19937 random(1690);
    std::vector<Bytes> corpus;
    for (int i = 0; i < 40; i++) {
        corpus.push_back(SnmpMessage(random, i % 2 == 1));
    }
    for (int depth : {1, 2, 17, 64, 100}) {
        corpus.push_back(Nested(random, depth));
    }
    for (int i = 0; i < 60; i++) {
        corpus.push_back(RandomTree(random, 5));
    }
    // Several top-level elements in one buffer.
    Bytes several;
    for (int i = 0; i < 5; i++) {
        Append(several, SnmpMessage(random, i % 2 == 0));
    }
    corpus.push_back(several);

    asn1_pool_init(100000);
    for (size_t i = 0; i < corpus.size(); i++) {
        const Bytes& bytes = corpus[i];
        const std::string path =
            dir.WriteFile("element.der", std::string(bytes.begin(), bytes.end()));
        velto_test::RunResult parsed =
            velto_test::RunProgram(kOpenssl, {"asn1parse", "-inform", "DER", "-i", "-in", path});
        ASSERT_EQ(parsed.status, 0) << "encoding " << i << ": " << parsed.err;
        ASN1_TYPE* root = nullptr;
        ASSERT_EQ(asn1_decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &root), 0)
            << "encoding " << i;
        std::vector<Row> ours;
        OurRows(root, 0, bytes.data(), ours);
        EXPECT_EQ(ours, OpensslRows(parsed.out)) << "encoding " << i;
    }
    asn1_pool_free();
}

}  // namespace
