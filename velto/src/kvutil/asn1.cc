// The BER decoder (see asn1.h): one element header at a time into pool
// nodes, the tree built in document order with a fixed stack of open
// constructed elements, the walk and the node printer.
#include "asn1.h"

#include <cstdio>
#include <cstdlib>

#include "messages_alloc.h"

namespace {

ASN1_TYPE* node_pool = nullptr;
int pool_size = 0;
int pool_used = 0;

// Base-128 tag digits and long-form length bytes are added to a 32-bit
// value; a value above these limits cannot take one more without wrapping.
constexpr uint32_t kTagLimit = (UINT32_MAX - 0x7F) / 128;
constexpr uint32_t kLengthLimit = 0xFFFFFF;
constexpr uint8_t kMoreTagDigits = 0x80;
constexpr uint8_t kTagDigitBits = 0x7F;
constexpr uint8_t kLongLength = 0x80;  // the first length byte: long form or indefinite
constexpr uint8_t kLengthCountMask = 0x7F;
constexpr int kIndentPerLevel = 4;

// The steps of one element are forced inline: calls are dear on the
// per-element path (each step hands the cursor on through memory), and the
// decode runs at about twice the speed without them.
#define ASN1_STEP [[gnu::always_inline]] inline

ASN1_STEP ASN1_TYPE* TakeNode() {
    if (node_pool == nullptr || pool_used >= pool_size) {
        return nullptr;
    }
    ASN1_TYPE* node = &node_pool[pool_used++];
    *node = ASN1_TYPE{};
    return node;
}

// The bytes an element header may still use.
struct Reader {
    const uint8_t* at;
    uint32_t left;

    uint8_t Take() {
        left--;
        return *at++;
    }
};

ASN1_STEP int ReadIdentifier(ASN1_TYPE* node, Reader& in) {
    const uint8_t identifier = in.Take();
    node->asn1_class = identifier & ASN1_CLASS_MASK;
    node->flag = identifier & ASN1_CONSTRUCTED;
    node->tag_num = identifier & ASN1_TAG_MASK;
    if (in.left == 0) {
        return ASN1_ERR_END_OF_DATA;
    }
    if (node->tag_num != ASN1_TAG_MASK) {
        return ASN1_OK;
    }
    node->tag_type = ASN1_LONG_TAG;
    node->tag_num = 0;
    uint8_t digit = 0;
    do {
        if (node->tag_num > kTagLimit) {
            return ASN1_ERR_TAG_OVERFLOW;
        }
        digit = in.Take();
        node->tag_num = node->tag_num * 128 + (digit & kTagDigitBits);
        if (in.left == 0) {
            return ASN1_ERR_TAG_OVERFLOW;  // no room for the length
        }
    } while ((digit & kMoreTagDigits) != 0);
    return ASN1_OK;
}

ASN1_STEP int ReadLength(ASN1_TYPE* node, Reader& in) {
    const uint8_t first = in.Take();
    if (first < kLongLength) {
        node->len_type = ASN1_LEN_SHORT;
        node->length = first;
    } else if (first == kLongLength) {
        node->len_type = ASN1_LEN_INDEFINITE;
    } else {
        node->len_type = ASN1_LEN_LONG;
        for (int count = first & kLengthCountMask; count > 0; count--) {
            if (in.left == 0) {
                return ASN1_ERR_END_OF_DATA;
            }
            if (node->length > kLengthLimit) {
                return ASN1_ERR_LENGTH_OVERFLOW;
            }
            node->length = (node->length << 8) | in.Take();
        }
    }
    if (in.left == 0 && (node->length != 0 || node->len_type == ASN1_LEN_INDEFINITE)) {
        return ASN1_ERR_END_OF_DATA;
    }
    return ASN1_OK;
}

// The content after the header: a primitive element's is skipped, a
// constructed element's is left for its children.
ASN1_STEP int TakeContent(ASN1_TYPE* node, Reader& in) {
    const bool constructed = node->flag != 0;
    if (node->length != 0) {
        node->data = in.at;
        if (in.left < node->length) {
            node->data_len = in.left;
            return constructed ? ASN1_OK : ASN1_ERR_END_OF_DATA;
        }
        node->data_len = node->length;
        if (!constructed) {
            in.at += node->length;
            in.left -= node->length;
        }
        return ASN1_OK;
    }
    if (node->len_type == ASN1_LEN_INDEFINITE) {
        if (!constructed) {
            return ASN1_ERR_INDEFINITE_PRIMITIVE;
        }
        node->data = in.at;
        node->data_len = in.left;
        return ASN1_OK;
    }
    node->data = in.at;
    // 00 00: universal class, primitive, tag 0, short-form length 0.
    node->eoc = node->asn1_class == 0 && !constructed && node->tag_type == 0 &&
                node->tag_num == 0 && node->len_type == ASN1_LEN_SHORT;
    return ASN1_OK;
}

// One element header (and a primitive element's content) from `in`.
ASN1_STEP int DecodeElement(Reader& in, ASN1_TYPE** node) {
    *node = nullptr;
    if (in.left == 0) {
        return ASN1_OK;
    }
    *node = TakeNode();
    if (*node == nullptr) {
        return ASN1_ERR_POOL_EXHAUSTED;
    }
    int code = ReadIdentifier(*node, in);
    if (code == ASN1_OK) {
        code = ReadLength(*node, in);
    }
    if (code == ASN1_OK) {
        code = TakeContent(*node, in);
    }
    return code;
}

// One level of the tree being built: the top level or an open constructed
// element, the end of the room its children may use, and its last child.
struct Level {
    ASN1_TYPE* node;  // nullptr at the top level
    const uint8_t* end;
    ASN1_TYPE* last;
    bool indefinite;
};

void Link(Level& level, ASN1_TYPE* node, ASN1_TYPE** root) {
    if (level.last != nullptr) {
        level.last->next = node;
    } else if (level.node != nullptr) {
        level.node->child = node;
    } else {
        *root = node;
    }
    level.last = node;
}

}  // namespace

void asn1_pool_init(int count) {
    if (count <= 0) {
        return;
    }
    asn1_pool_free();
    node_pool = static_cast<ASN1_TYPE*>(calloc(static_cast<size_t>(count), sizeof(ASN1_TYPE)));
    if (node_pool == nullptr) {
        ReportFatal("%s(%d) Unable to allocate %d ASN.1 nodes.\n", __FILE__, __LINE__, count);
    }
    pool_size = count;
    pool_used = 0;
}

void asn1_pool_free() {
    free(node_pool);
    node_pool = nullptr;
    pool_size = 0;
    pool_used = 0;
}

int asn1_decode_header(const uint8_t** cursor, uint32_t* remaining, ASN1_TYPE** node) {
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || node == nullptr) {
        return ASN1_ERR_NO_CURSOR;
    }
    Reader in{*cursor, *remaining};
    const int code = DecodeElement(in, node);
    *cursor = in.at;
    *remaining = in.left;
    return code;
}

int asn1_decode(const uint8_t* data, uint32_t length, ASN1_TYPE** root) {
    if (data == nullptr || length == 0 || root == nullptr) {
        return ASN1_ERR_NO_DATA;
    }
    *root = nullptr;
    pool_used = 0;
    // levels[0] is the top level; levels[1..depth] the open constructed
    // elements, innermost last.
    Level levels[ASN1_STACK_MAX + 1];
    int depth = 0;
    levels[0] = Level{nullptr, data + length, nullptr, false};
    const uint8_t* at = data;
    for (;;) {
        Level& level = levels[depth];
        if (at >= level.end) {
            if (depth == 0) {
                return ASN1_OK;
            }
            depth--;  // its room is used up (an indefinite element stays open)
            continue;
        }
        const uint8_t* start = at;
        Reader in{at, static_cast<uint32_t>(level.end - at)};
        ASN1_TYPE* node = nullptr;
        const int code = DecodeElement(in, &node);
        at = in.at;
        if (node == nullptr) {
            return code;
        }
        if (code == ASN1_OK && node->eoc && level.indefinite) {
            // The marker closes its element and is left out of the tree.
            level.node->length = level.node->data_len =
                static_cast<uint32_t>(start - level.node->data);
            depth--;
            continue;
        }
        Link(level, node, root);
        if (code != ASN1_OK) {
            return code;
        }
        if (node->flag == 0) {
            continue;
        }
        if (depth == ASN1_STACK_MAX) {
            return ASN1_ERR_TOO_DEEP;
        }
        const bool indefinite = node->len_type == ASN1_LEN_INDEFINITE;
        const uint8_t* end = indefinite ? level.end : node->data + node->data_len;
        levels[++depth] = Level{node, end, nullptr, indefinite};
    }
}

int asn1_traverse(ASN1_TYPE* root, void* user, Asn1Visitor visit) {
    if (root == nullptr || visit == nullptr) {
        return 0;
    }
    ASN1_TYPE* pushed[ASN1_STACK_MAX];
    int depth = 0;
    ASN1_TYPE* node = root;
    while (node != nullptr) {
        if (visit(node, user) != 0) {
            return 1;
        }
        if (node->flag != 0) {
            if (depth == ASN1_STACK_MAX) {
                return 0;
            }
            pushed[depth++] = node;
            if (node->child != nullptr) {
                node = node->child;
                continue;
            }
        } else if (node->next != nullptr) {
            node = node->next;
            continue;
        }
        node = nullptr;
        while (depth > 0 && node == nullptr) {
            node = pushed[--depth]->next;
        }
    }
    return 0;
}

int asn1_print_node(ASN1_TYPE* node, void* depth) {
    const int levels = depth != nullptr ? *static_cast<const int*>(depth) : 0;
    const int indent = levels > 0 ? levels * kIndentPerLevel : 0;
    printf("%*s## PRINT ASN1_TYPE STRUCTURE ##\n", indent, "");
    printf("%*sIDENT - asn1_class: %.2x | flag: %.2x | tag_type: %.2x | tag_num: %d\n", indent, "",
           node->asn1_class, node->flag, node->tag_type, static_cast<int>(node->tag_num));
    printf("%*sLEN - type: %d | size: %u\n", indent, "", node->len_type, node->length);
    printf("%*sDATA | data_len: %d | ", indent, "", static_cast<int>(node->data_len));
    if (node->data == nullptr) {
        fputs(" NULL", stdout);
    } else {
        for (uint32_t i = 0; i < node->data_len; i++) {
            printf(" %.2x", node->data[i]);
        }
    }
    fputs("\n\n", stdout);
    return 0;
}
