// The BER decoder over byte strings: result codes and the trees kept, also
// when decoding stops early; the limits of nesting and of the node pool; the
// walk order; and the node printer's exact text.
#include "kvutil/asn1.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Asn1Test : public ::testing::Test {
  protected:
    void SetUp() override { asn1_pool_init(ASN1_POOL_DEFAULT); }
    void TearDown() override { asn1_pool_free(); }

    // Decodes a copy in an exact-size buffer, so that AddressSanitizer sees
    // any read past it.
    int Decode(const Bytes& bytes, ASN1_TYPE** root) {
        buffer_ = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer_.get());
        return asn1_decode(buffer_.get(), static_cast<uint32_t>(bytes.size()), root);
    }

    // One node: class letter (u, a, c, p), C or P, tag (^ for the long tag
    // form), length form (s, l, i; ? when not read), length/data_len,
    // @content offset (@- without content), E for an end-of-contents
    // element; then {children}, and siblings after ", ".
    std::string Render(const ASN1_TYPE* node) const {
        std::string text;
        for (; node != nullptr; node = node->next) {
            if (!text.empty()) {
                text += ", ";
            }
            text += "uacp"[node->asn1_class >> 6];
            text += node->flag != 0 ? 'C' : 'P';
            text += std::to_string(node->tag_num);
            text += node->tag_type == ASN1_LONG_TAG ? "^ " : " ";
            text += "?sli"[node->len_type];
            text += std::to_string(node->length) + "/" + std::to_string(node->data_len);
            text += node->data != nullptr ? "@" + std::to_string(node->data - buffer_.get()) : "@-";
            if (node->eoc != 0) {
                text += " E";
            }
            if (node->child != nullptr) {
                text += " {" + Render(node->child) + "}";
            }
        }
        return text;
    }

    std::unique_ptr<uint8_t[]> buffer_;
};

Bytes Repeat(const Bytes& piece, int times) {
    Bytes bytes;
    for (int i = 0; i < times; i++) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

TEST_F(Asn1Test, ResultCodesAndTheTreesKept) {
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        const char* tree;
    };
    const Case cases[] = {
        {"sequence of an integer", {0x30, 0x03, 0x02, 0x01, 0x05}, 0, "uC16 s3/3@2 {uP2 s1/1@4}"},
        {"indefinite sequence: the end-of-contents pair is dropped and measured",
         {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00},
         0,
         "uC16 i3/3@2 {uP2 s1/1@4}"},
        {"truncated primitive keeps the root", {0x04, 0x05, 0x41, 0x42}, 1, "uP4 s5/2@2"},
        {"long tag without a length byte", {0x1F, 0x81}, -3, "uP1^ ?0/0@-"},
        {"length beyond 32 bits",
         {0x04, 0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         3,
         "uP4 l4294967295/0@-"},
        {"length that would wrap to 0x80000000",
         {0x04, 0x85, 0x01, 0x80, 0x00, 0x00, 0x00},
         3,
         "uP4 l25165824/0@-"},
        {"tag that would wrap to 2^32 - 1",
         {0x1F, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         -3,
         "uP67108863^ ?0/0@-"},
        {"indefinite primitive", {0x04, 0x80, 0x41, 0x00, 0x00}, -6, "uP4 i0/0@-"},
        {"indefinite with nothing after it", {0x04, 0x80}, 1, "uP4 i0/0@-"},
        {"two top-level elements",
         {0x02, 0x01, 0x01, 0x02, 0x01, 0x02},
         0,
         "uP2 s1/1@2, uP2 s1/1@5"},
        {"nested indefinite elements close in turn, then a sibling",
         {0x30, 0x80, 0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x07},
         0,
         "uC16 i7/7@2 {uC16 i3/3@4 {uP2 s1/1@6}}, uP2 s1/1@13"},
        {"end-of-contents inside a definite element stays",
         {0x30, 0x04, 0x05, 0x00, 0x00, 0x00},
         0,
         "uC16 s4/4@2 {uP5 s0/0@4, uP0 s0/0@6 E}"},
        {"end-of-contents at the top level stays", {0x00, 0x00}, 0, "uP0 s0/0@2 E"},
        {"indefinite element never closed",
         {0x30, 0x80, 0x02, 0x01, 0x05},
         0,
         "uC16 i0/3@2 {uP2 s1/1@4}"},
        {"child cut to the room left in its parent",
         {0x30, 0x03, 0x04, 0x05, 0x41, 0x42, 0x43},
         1,
         "uC16 s3/3@2 {uP4 s5/1@4}"},
        {"truncated constructed element is accepted",
         {0x30, 0x05, 0x02, 0x01, 0x05},
         0,
         "uC16 s5/3@2 {uP2 s1/1@4}"},
        {"long tag and long length",
         {0x5F, 0x81, 0x01, 0x82, 0x00, 0x02, 0x41, 0x42},
         0,
         "aP129^ l2/2@6"},
        {"constructed definite element of length 0, then a sibling",
         {0xA1, 0x00, 0x05, 0x00},
         0,
         "cC1 s0/0@2, uP5 s0/0@4"},
        {"length ending inside its long form", {0x04, 0x82, 0x01}, 1, "uP4 l1/0@-"},
        {"identifier alone", {0x02}, 1, "uP2 ?0/0@-"},
    };
    for (const Case& c : cases) {
        ASN1_TYPE* root = nullptr;
        EXPECT_EQ(Decode(c.bytes, &root), c.result) << c.what;
        EXPECT_EQ(Render(root), c.tree) << c.what;
    }
}

TEST_F(Asn1Test, NoDataIsRefusedAndNoPoolGivesNoRoot) {
    const uint8_t byte = 0x05;
    ASN1_TYPE* root = nullptr;
    EXPECT_EQ(asn1_decode(nullptr, 1, &root), ASN1_ERR_NO_DATA);
    EXPECT_EQ(asn1_decode(&byte, 0, &root), ASN1_ERR_NO_DATA);
    asn1_pool_free();
    EXPECT_EQ(Decode({0x05, 0x00}, &root), ASN1_ERR_POOL_EXHAUSTED);
    EXPECT_EQ(root, nullptr);
    const uint8_t* cursor = nullptr;
    uint32_t remaining = 1;
    ASN1_TYPE* node = nullptr;
    EXPECT_EQ(asn1_decode_header(&cursor, &remaining, &node), ASN1_ERR_NO_CURSOR);
}

// Sequences nested `depth` deep around a NULL, with definite lengths.
Bytes NestedSequences(int depth) {
    Bytes bytes = {0x05, 0x00};
    for (int level = 0; level < depth; level++) {
        Bytes header = {0x30};
        if (bytes.size() < 0x80) {
            header.push_back(static_cast<uint8_t>(bytes.size()));
        } else {
            header.insert(header.end(), {0x82, static_cast<uint8_t>(bytes.size() >> 8),
                                         static_cast<uint8_t>(bytes.size())});
        }
        bytes.insert(bytes.begin(), header.begin(), header.end());
    }
    return bytes;
}

TEST_F(Asn1Test, NestingStopsAfter128OpenElementsKeepingTheChain) {
    for (int depth : {128, 129}) {
        ASN1_TYPE* root = nullptr;
        EXPECT_EQ(Decode(NestedSequences(depth), &root), depth == 128 ? 0 : ASN1_ERR_TOO_DEEP);
        int chain = 0;
        const ASN1_TYPE* innermost = nullptr;
        for (const ASN1_TYPE* node = root; node != nullptr && node->flag != 0; node = node->child) {
            chain++;
            innermost = node;
        }
        EXPECT_EQ(chain, depth);
        ASSERT_NE(innermost, nullptr);
        EXPECT_EQ(innermost->child != nullptr, depth == 128);
    }
    // Indefinite levels close on their own markers, which take pool nodes too.
    asn1_pool_init(1000);
    Bytes bytes = Repeat({0x30, 0x80}, 128);
    bytes.insert(bytes.end(), {0x05, 0x00});
    Bytes closing = Repeat({0x00, 0x00}, 128);
    bytes.insert(bytes.end(), closing.begin(), closing.end());
    ASN1_TYPE* root = nullptr;
    ASSERT_EQ(Decode(bytes, &root), 0);
    EXPECT_EQ(root->length, 2u * 127 + 2 + 2u * 127);
    EXPECT_EQ(root->child->length, 2u * 126 + 2 + 2u * 126);
}

TEST_F(Asn1Test, ThePoolRunsOutOnThe257thElementAndIsReusedByTheNextDecode) {
    ASN1_TYPE* root = nullptr;
    EXPECT_EQ(Decode(Repeat({0x05, 0x00}, 257), &root), ASN1_ERR_POOL_EXHAUSTED);
    int siblings = 0;
    for (const ASN1_TYPE* node = root; node != nullptr; node = node->next) {
        siblings++;
    }
    EXPECT_EQ(siblings, 256);
    EXPECT_EQ(Decode(Repeat({0x05, 0x00}, 256), &root), 0);

    // A pool of two holds a sequence and its first child only.
    asn1_pool_init(2);
    EXPECT_EQ(Decode({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}, &root),
              ASN1_ERR_POOL_EXHAUSTED);
    EXPECT_EQ(Render(root), "uC16 s6/6@2 {uP2 s1/1@4}");
}

int Collect(ASN1_TYPE* node, void* user) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(node->tag_num);
    return 0;
}

int StopAtTag5(ASN1_TYPE* node, void* user) {
    Collect(node, user);
    return node->tag_num == 5 ? 1 : 0;
}

TEST_F(Asn1Test, TheWalkVisitsParentsBeforeChildrenAndChildrenBeforeSiblings) {
    // [1] { [2] { 3 }, [4] {} , 5 }, 6 -- tags as context classes and integers.
    const Bytes bytes = {0xA1, 0x09, 0xA2, 0x02, 0x83, 0x00, 0xA4,
                         0x00, 0x85, 0x01, 0x00, 0x86, 0x00};
    ASN1_TYPE* root = nullptr;
    ASSERT_EQ(Decode(bytes, &root), 0);
    std::vector<uint32_t> order;
    EXPECT_EQ(asn1_traverse(root, &order, Collect), 0);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    order.clear();
    EXPECT_EQ(asn1_traverse(root, &order, StopAtTag5), 1);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(asn1_traverse(nullptr, &order, Collect), 0);
}

TEST_F(Asn1Test, ThePrinterWritesFourLinesPerNode) {
    ASN1_TYPE* root = nullptr;
    ASSERT_EQ(Decode({0x30, 0x03, 0x02, 0x01, 0x05}, &root), 0);
    testing::internal::CaptureStdout();
    asn1_traverse(root, nullptr, asn1_print_node);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "## PRINT ASN1_TYPE STRUCTURE ##\n"
              "IDENT - asn1_class: 00 | flag: 20 | tag_type: 00 | tag_num: 16\n"
              "LEN - type: 1 | size: 3\n"
              "DATA | data_len: 3 |  02 01 05\n"
              "\n"
              "## PRINT ASN1_TYPE STRUCTURE ##\n"
              "IDENT - asn1_class: 00 | flag: 00 | tag_type: 00 | tag_num: 2\n"
              "LEN - type: 1 | size: 1\n"
              "DATA | data_len: 1 |  05\n"
              "\n");

    // Indented by the depth given; a node without content prints NULL.
    ASSERT_EQ(Decode({0x1F, 0x81}, &root), ASN1_ERR_TAG_OVERFLOW);
    int depth = 1;
    testing::internal::CaptureStdout();
    asn1_print_node(root, &depth);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    ## PRINT ASN1_TYPE STRUCTURE ##\n"
              "    IDENT - asn1_class: 00 | flag: 00 | tag_type: 1f | tag_num: 1\n"
              "    LEN - type: 0 | size: 0\n"
              "    DATA | data_len: 0 |  NULL\n"
              "\n");
}

}  // namespace
