// A lenient decoder of BER-encoded ASN.1 (X.690 basic encoding rules).
//
// asn1_decode turns a byte buffer into a first-child / next-sibling tree of
// elements taken from one module-wide pool, so that decoding per packet
// allocates nothing; each decode reuses the pool from its start, and a tree
// is valid until the next decode.  The decoder stops at the first problem
// and answers a code, but keeps the part of the tree it built: its users
// look for malformed encodings.  It never reads outside the buffer it is
// given, and it and the walk use fixed stacks of ASN1_STACK_MAX entries
// instead of recursion.  Not reentrant (one pool, one thread).
#pragma once

#include <cstdint>

// Length forms (ASN1_TYPE::len_type).
inline constexpr uint8_t ASN1_LEN_SHORT = 1;
inline constexpr uint8_t ASN1_LEN_LONG = 2;
inline constexpr uint8_t ASN1_LEN_INDEFINITE = 3;

// Identifier byte fields.
inline constexpr uint8_t ASN1_CLASS_MASK = 0xC0;
inline constexpr uint8_t ASN1_CONSTRUCTED = 0x20;
inline constexpr uint8_t ASN1_TAG_MASK = 0x1F;
inline constexpr uint8_t ASN1_LONG_TAG = 0x1F;  // tag_type of the high-tag-number form

// Result codes of asn1_decode and asn1_decode_header.
inline constexpr int ASN1_OK = 0;
inline constexpr int ASN1_ERR_END_OF_DATA = 1;  // the buffer ended inside an element
inline constexpr int ASN1_ERR_LENGTH_OVERFLOW = 3;
inline constexpr int ASN1_ERR_NO_DATA = -1;
inline constexpr int ASN1_ERR_TAG_OVERFLOW = -3;  // also: no length byte after the identifier
inline constexpr int ASN1_ERR_POOL_EXHAUSTED = -4;
inline constexpr int ASN1_ERR_INDEFINITE_PRIMITIVE = -6;
inline constexpr int ASN1_ERR_NO_CURSOR = -7;
inline constexpr int ASN1_ERR_TOO_DEEP = -8;

// Open constructed elements while decoding, and nodes pushed while walking.
inline constexpr int ASN1_STACK_MAX = 128;
// Pool size when the configuration names none.
inline constexpr int ASN1_POOL_DEFAULT = 256;

// One decoded element (a pool entry).
struct ASN1_TYPE {
    uint8_t asn1_class;  // identifier & 0xC0
    uint8_t flag;        // identifier & 0x20: ASN1_CONSTRUCTED or 0
    uint8_t tag_type;    // ASN1_LONG_TAG for the high-tag-number form, else 0
    uint32_t tag_num;
    uint8_t len_type;  // ASN1_LEN_*
    // Declared content length; for an indefinite element, the length measured
    // up to its end-of-contents marker (0 until the marker is met).
    uint32_t length;
    const uint8_t* data;  // start of the content
    // Content bytes taken: the declared length cut to the bytes available
    // (for an open indefinite element: the bytes up to the enclosing limit,
    // then the measured length once its end-of-contents marker is met).
    uint32_t data_len;
    uint8_t eoc;  // an end-of-contents element (00 00)
    ASN1_TYPE* next;
    ASN1_TYPE* child;
};

// Makes the pool of `count` zeroed nodes (nothing for count <= 0; an
// earlier pool is freed); fatal when memory runs out.
void asn1_pool_init(int count);
void asn1_pool_free();

// Decodes `length` bytes at `data`.  `*root` is the root of the tree built
// so far (nullptr until the first element has been taken from the pool),
// also when the result is an error.  ASN1_ERR_NO_DATA for no data, length 0
// or no out pointer.
int asn1_decode(const uint8_t* data, uint32_t length, ASN1_TYPE** root);
// Decodes one identifier and length at `*cursor` within `*remaining` bytes
// into a new pool node (`*node`; nullptr when none was taken, and for 0 with
// nothing left) and moves the cursor past what it consumed: the header, and
// the content of a primitive element.
int asn1_decode_header(const uint8_t** cursor, uint32_t* remaining, ASN1_TYPE** node);

using Asn1Visitor = int (*)(ASN1_TYPE* node, void* user);
// Depth first, a constructed node before its children and its children
// before its next sibling: 1 as soon as `visit` answers non-zero, else 0.
int asn1_traverse(ASN1_TYPE* root, void* user, Asn1Visitor visit);
// Visitor printing the node on standard output in four lines, each indented
// by four blanks per level when `depth` points at a positive int.  Answers 0.
int asn1_print_node(ASN1_TYPE* node, void* depth);
