/* The records outside detection libraries share with the engine, in plain C:
 * a library compiles against this header, and the engine reads the records
 * in place at the offsets pinned below (little-endian x86-64).
 *
 * A library rule (DynamicRule) is opaque to the engine but for its option
 * array, its own evaluation code and its option count.  Each option names its
 * kind and points at the kind's record; the engine converts the records of
 * kinds 1 to 9 into its own rule options, or leaves the rule to the
 * library's check function.  Fields the engine does not read are reserved
 * space here: their meaning is the library's.
 *
 * This header includes nothing of the engine, so every part of it may
 * include this one. */
#ifndef VELTO_DYNAMIC_H
#define VELTO_DYNAMIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VELTO_DYNAMIC_ASSERT static_assert
#else
#define VELTO_DYNAMIC_ASSERT _Static_assert
#endif

/* Option kinds of a library rule (DynamicRuleOption.kind). */
enum DynamicOptionKind {
    DYNAMIC_OPTION_CONTENT = 1,
    DYNAMIC_OPTION_PCRE = 2,
    DYNAMIC_OPTION_FLOWBITS = 3,
    DYNAMIC_OPTION_FLOW = 4,
    DYNAMIC_OPTION_ASN1 = 5,
    DYNAMIC_OPTION_ISDATAAT = 6,
    DYNAMIC_OPTION_HEADER_CHECK = 7,
    DYNAMIC_OPTION_BYTE_TEST = 8,
    DYNAMIC_OPTION_BYTE_JUMP = 9,
    /* 10 to 12: kinds only the library evaluates. */
    DYNAMIC_OPTION_LAST_KNOWN = 12
};

/* Flag bits of the option records (one flag space; a bit's meaning depends
 * on the kind). */
#define DYNAMIC_FLAG_NOCASE 0x00000001u
#define DYNAMIC_FLAG_RELATIVE 0x00000002u
#define DYNAMIC_FLAG_FAST_PATTERN 0x00000010u /* content */
#define DYNAMIC_FLAG_ESTABLISHED 0x00000010u  /* flow */
#define DYNAMIC_FLAG_TO_CLIENT 0x00000040u    /* flow */
#define DYNAMIC_FLAG_TO_SERVER 0x00000080u    /* flow */
#define DYNAMIC_FLAG_NOT_RAW 0x00000100u      /* pcre */
#define DYNAMIC_FLAG_RAW 0x00000200u
#define DYNAMIC_FLAG_URI 0x00000400u
#define DYNAMIC_FLAG_CLIENT_BODY 0x00000800u
#define DYNAMIC_FLAG_BIG_ENDIAN 0x00001000u         /* byte_test, byte_jump */
#define DYNAMIC_FLAG_IGNORE_REASSEMBLED 0x00001000u /* flow */
#define DYNAMIC_FLAG_HEADER 0x00002000u
#define DYNAMIC_FLAG_ONLY_REASSEMBLED 0x00002000u /* flow */
#define DYNAMIC_FLAG_METHOD 0x00004000u
#define DYNAMIC_FLAG_COOKIE 0x00008000u
#define DYNAMIC_FLAG_RAW_URI 0x00010000u
#define DYNAMIC_FLAG_RAW_HEADER 0x00020000u
#define DYNAMIC_FLAG_STRING 0x00020000u /* byte_test, byte_jump */
#define DYNAMIC_FLAG_RAW_COOKIE 0x00040000u
#define DYNAMIC_FLAG_STAT_CODE 0x00080000u
#define DYNAMIC_FLAG_STAT_MSG 0x00100000u
#define DYNAMIC_FLAG_BASE10 0x00100000u            /* byte_test, byte_jump */
#define DYNAMIC_FLAG_FAST_PATTERN_ONLY 0x00200000u /* content */
#define DYNAMIC_FLAG_BASE8 0x00200000u             /* byte_test, byte_jump */
#define DYNAMIC_FLAG_BASE16 0x00400000u            /* byte_test, byte_jump */
#define DYNAMIC_FLAG_FROM_BEGINNING 0x01000000u    /* byte_jump */
#define DYNAMIC_FLAG_ALIGN 0x02000000u             /* byte_jump */
#define DYNAMIC_FLAG_NEGATED 0x10000000u
/* The HTTP buffer bits of a content or pcre. */
#define DYNAMIC_FLAG_HTTP_BUFFERS 0x001FEC00u

/* Bits of the fast-pattern flags handed with a rule: bit 0 the rule has a
 * content, bits 1 to 4 an HTTP (URI, header, client body, method) content. */
#define DYNAMIC_FAST_PATTERN_CONTENT 0x1u
#define DYNAMIC_FAST_PATTERN_URI_CONTENT 0x1Eu

/* List kinds a fast-pattern function is asked for. */
#define DYNAMIC_FAST_PATTERN_LIST_CONTENT 1
#define DYNAMIC_FAST_PATTERN_LIST_URI 30

typedef struct DynamicRuleOption {
    uint32_t kind; /* DynamicOptionKind */
    uint32_t reserved;
    void* record; /* the kind's record below */
} DynamicRuleOption;

struct DynamicRule;
/* The library's own evaluation of a rule: non-zero when it matches. */
typedef int (*DynamicRuleEvalFunc)(void* packet, struct DynamicRule* rule);

typedef struct DynamicRule {
    uint8_t library_fields[104];
    DynamicRuleOption** options;
    /* Non-empty: the rule has evaluation code of its own and is never
     * converted. */
    DynamicRuleEvalFunc evaluate;
    uint32_t library_word;
    uint32_t num_options;
} DynamicRule;

/* A fast-pattern candidate a library or a preprocessor option offers for a
 * rule; a list is linked through next and freed by the engine with free(),
 * bytes included. */
typedef struct FastPatternCandidate {
    uint8_t* bytes;
    uint32_t length;
    uint8_t nocase;
    uint8_t negated;
    uint8_t fast_pattern;
    uint8_t fast_pattern_only;
    uint16_t fast_pattern_offset;
    uint16_t fast_pattern_length;
    struct FastPatternCandidate* next;
} FastPatternCandidate;

/* Functions a library hands with each rule. */
typedef int (*DynamicRuleCheckFunc)(void* packet, DynamicRule* rule);
typedef int (*DynamicRuleHasOptionFunc)(DynamicRule* rule, uint32_t kind, int unused);
/* (rule, list kind DYNAMIC_FAST_PATTERN_LIST_*, list out): 0 when filled. */
typedef int (*DynamicRuleFastPatternFunc)(DynamicRule* rule, int list_kind,
                                          FastPatternCandidate** list);
typedef void (*DynamicRuleFreeFunc)(DynamicRule* rule);
/* (rule, list out): the patterns the rule offers whatever the buffer; 0 when
 * filled. */
typedef int (*DynamicRulePatternGetter)(DynamicRule* rule, FastPatternCandidate** list);

/* Kind 1. */
typedef struct DynamicContent {
    const char* pattern; /* rule-language text, quoted or not */
    uint32_t depth;
    int32_t offset;
    uint32_t flags;
    uint8_t library_fields[28];
    uint16_t fast_pattern_offset;
    uint16_t fast_pattern_length;
} DynamicContent;

/* Kind 2. */
typedef struct DynamicPcre {
    const char* expression;
    uint8_t library_fields[16];
    uint32_t compile_options; /* libpcre's, and DYNAMIC_PCRE_NO_LIMITS */
    uint32_t flags;
} DynamicPcre;
/* A compile-option bit of the engine's own: no match limits for this
 * expression.  It never reaches libpcre. */
#define DYNAMIC_PCRE_NO_LIMITS 0x08000000u

/* Kind 3. */
typedef struct DynamicFlowbits {
    const char* name;
    uint8_t operation; /* DYNAMIC_FLOWBIT_* */
    uint8_t library_bytes[3];
    uint32_t id;
} DynamicFlowbits;
#define DYNAMIC_FLOWBIT_SET 1u
#define DYNAMIC_FLOWBIT_UNSET 2u
#define DYNAMIC_FLOWBIT_TOGGLE 4u
#define DYNAMIC_FLOWBIT_ISSET 8u
#define DYNAMIC_FLOWBIT_ISNOTSET 16u
#define DYNAMIC_FLOWBIT_RESET 32u

/* Kind 4. */
typedef struct DynamicFlow {
    uint32_t flags;
} DynamicFlow;

/* Kind 5: the words of the asn1 rule option, in its order. */
typedef struct DynamicAsn1 {
    uint32_t bitstring_overflow;
    uint32_t double_overflow;
    uint32_t print;
    uint32_t oversize_set;
    uint32_t oversize_length;
    int32_t offset;
    uint32_t offset_type; /* 2: relative to the cursor */
} DynamicAsn1;

/* Kind 6. */
typedef struct DynamicIsDataAt {
    uint32_t offset;
    uint32_t flags;
} DynamicIsDataAt;

/* Kind 7: a test on one IPv4, TCP or ICMP header field, used in place (the
 * library keeps it). */
typedef struct HeaderCheckOptionData {
    uint16_t field; /* HEADER_CHECK_* */
    uint16_t reserved;
    uint32_t op; /* value, bits or option-present operator */
    uint32_t value;
    uint32_t mask;  /* bits removed from the packet's bits before a bits test */
    uint32_t flags; /* hashed and compared only */
} HeaderCheckOptionData;

/* Field codes: any of 0x000F needs IPv4, 0x00F0 IPv4 and TCP, 0xF000 IPv4
 * and ICMP. */
#define HEADER_CHECK_IP_ID 0x0001u
#define HEADER_CHECK_IP_PROTO 0x0002u
#define HEADER_CHECK_IP_FRAGBITS 0x0003u
#define HEADER_CHECK_IP_FRAG_OFFSET 0x0004u
#define HEADER_CHECK_IP_OPTIONS 0x0005u
#define HEADER_CHECK_IP_TTL 0x0006u
#define HEADER_CHECK_IP_TOS 0x0007u
#define HEADER_CHECK_TCP_ACK 0x0010u
#define HEADER_CHECK_TCP_SEQ 0x0020u
#define HEADER_CHECK_TCP_FLAGS 0x0030u
#define HEADER_CHECK_TCP_OPTIONS 0x0040u
#define HEADER_CHECK_TCP_WINDOW 0x0050u
#define HEADER_CHECK_ICMP_CODE 0x1000u
#define HEADER_CHECK_ICMP_TYPE 0x2000u
#define HEADER_CHECK_ICMP_ID 0x3000u
#define HEADER_CHECK_ICMP_SEQ 0x4000u

/* Operators.  Value tests: */
#define HEADER_CHECK_EQ 0u
#define HEADER_CHECK_NE 1u
#define HEADER_CHECK_LT 2u
#define HEADER_CHECK_GT 3u
#define HEADER_CHECK_LE 4u
#define HEADER_CHECK_GE 5u
#define HEADER_CHECK_AND 6u
#define HEADER_CHECK_XOR 7u
/* Bits tests (and HEADER_CHECK_EQ): */
#define HEADER_CHECK_ALL_BITS 8u
#define HEADER_CHECK_ANY_BITS 9u
#define HEADER_CHECK_NO_BITS 10u
/* Option-present tests: */
#define HEADER_CHECK_OPTION_PRESENT 0u
#define HEADER_CHECK_OPTION_ABSENT 1u

/* Kind 8. */
typedef struct DynamicByteTest {
    uint32_t bytes;
    uint32_t op; /* 1: not equal; otherwise the byte_test operators */
    uint32_t value;
    int32_t offset;
    uint32_t library_word;
    uint32_t flags;
} DynamicByteTest;
#define DYNAMIC_BYTE_TEST_NOT_EQUAL 1u

/* Kind 9. */
typedef struct DynamicByteJump {
    uint32_t bytes;
    uint8_t library_fields[8];
    int32_t offset;
    uint32_t multiplier;
    uint32_t flags;
    int32_t post_offset;
} DynamicByteJump;

/* The getPreprocOption request: the option text (a keyword, or an owner
 * keyword, a blank and an extension word) and its arguments in, the
 * option's functions and parsed data out. */
typedef struct PreprocOptionRequest {
    const char* option;
    const char* arguments; /* NULL for none */
    void* library_field;
    void* init;         /* out: int (*)(char* keyword, char* args, void** data) */
    void* evaluate;     /* out: int (*)(void* packet, const uint8_t** cursor, void* data) */
    void* data;         /* out: the parsed data */
    void* fast_pattern; /* out: the option's fast-pattern function, or NULL */
} PreprocOptionRequest;

VELTO_DYNAMIC_ASSERT(offsetof(DynamicRuleOption, kind) == 0, "option kind");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicRuleOption, record) == 8, "option record");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicRule, options) == 104, "rule options");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicRule, evaluate) == 112, "rule evaluation");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicRule, num_options) == 124, "rule option count");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicContent, depth) == 8, "content depth");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicContent, offset) == 12, "content offset");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicContent, flags) == 16, "content flags");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicContent, fast_pattern_offset) == 48, "content fp offset");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicContent, fast_pattern_length) == 50, "content fp length");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicPcre, compile_options) == 24, "pcre options");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicPcre, flags) == 28, "pcre flags");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicFlowbits, operation) == 8, "flowbits operation");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicFlowbits, id) == 12, "flowbits id");
VELTO_DYNAMIC_ASSERT(sizeof(DynamicAsn1) == 28, "asn1 words");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicIsDataAt, flags) == 4, "isdataat flags");
VELTO_DYNAMIC_ASSERT(offsetof(HeaderCheckOptionData, op) == 4, "header check operator");
VELTO_DYNAMIC_ASSERT(offsetof(HeaderCheckOptionData, value) == 8, "header check value");
VELTO_DYNAMIC_ASSERT(offsetof(HeaderCheckOptionData, mask) == 12, "header check mask");
VELTO_DYNAMIC_ASSERT(offsetof(HeaderCheckOptionData, flags) == 16, "header check flags");
VELTO_DYNAMIC_ASSERT(sizeof(HeaderCheckOptionData) == 20, "header check size");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteTest, op) == 4, "byte_test operator");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteTest, value) == 8, "byte_test value");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteTest, offset) == 12, "byte_test offset");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteTest, flags) == 20, "byte_test flags");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteJump, offset) == 12, "byte_jump offset");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteJump, multiplier) == 16, "byte_jump multiplier");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteJump, flags) == 20, "byte_jump flags");
VELTO_DYNAMIC_ASSERT(offsetof(DynamicByteJump, post_offset) == 24, "byte_jump post offset");
VELTO_DYNAMIC_ASSERT(offsetof(PreprocOptionRequest, arguments) == 8, "request arguments");
VELTO_DYNAMIC_ASSERT(offsetof(PreprocOptionRequest, init) == 24, "request init");
VELTO_DYNAMIC_ASSERT(offsetof(PreprocOptionRequest, evaluate) == 32, "request evaluation");
VELTO_DYNAMIC_ASSERT(offsetof(PreprocOptionRequest, data) == 40, "request data");
VELTO_DYNAMIC_ASSERT(offsetof(PreprocOptionRequest, fast_pattern) == 48, "request fast pattern");

#ifdef __cplusplus
}
#endif
#undef VELTO_DYNAMIC_ASSERT

#endif /* VELTO_DYNAMIC_H */
