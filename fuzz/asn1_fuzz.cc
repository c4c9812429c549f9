// Fuzz target for the BER decoder, its walk and the asn1 option's checks.
//
// Input: one byte choosing the node pool (bit 0: a pool of 3 nodes instead
// of the default 256), then the bytes to decode.  The bytes sit in a buffer
// of their exact size, so any read past them is caught.  Beyond the
// sanitizers: every node of a decoded tree (whatever the result) must lie
// with its content inside the buffer, the walk must visit each node once,
// and the option must answer 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detection-plugins/vp_asn1.h"
#include "kvutil/asn1.h"

namespace {

constexpr int kSmallPool = 3;

struct Bounds {
    const uint8_t* start;
    const uint8_t* end;
    size_t visited;
};

int CheckNode(ASN1_TYPE* node, void* user) {
    auto* bounds = static_cast<Bounds*>(user);
    if (node->data != nullptr &&
        (node->data < bounds->start || node->data + node->data_len > bounds->end)) {
        abort();
    }
    // Read every content byte the tree claims, for the sanitizers.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; node->data != nullptr && i < node->data_len; i++) {
        sink = sink ^ node->data[i];
    }
    bounds->visited++;
    return 0;
}

int pool_nodes = 0;

void UsePool(int nodes) {
    if (pool_nodes != nodes) {
        asn1_pool_init(nodes);
        pool_nodes = nodes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    UsePool((data[0] & 1) != 0 ? kSmallPool : ASN1_POOL_DEFAULT);
    std::vector<uint8_t> bytes(data + 1, data + size);
    const size_t length = bytes.size() > UINT16_MAX ? UINT16_MAX : bytes.size();
    // A buffer of exactly `length` bytes (never empty, so data() is valid).
    auto* exact = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    if (length != 0) {
        memcpy(exact, bytes.data(), length);  // an empty vector's data() may be null
    }

    ASN1_TYPE* root = nullptr;
    asn1_decode(exact, static_cast<uint32_t>(length), &root);
    Bounds bounds{exact, exact + length, 0};
    asn1_traverse(root, &bounds, CheckNode);
    if (bounds.visited > static_cast<size_t>(pool_nodes)) {
        abort();  // a node visited twice
    }

    Asn1OptionData option{};
    option.bitstring_overflow = 1;
    option.double_overflow = 1;
    option.oversize_set = 1;
    option.oversize_length = data[0] >> 1;
    option.offset_type = ASN1_OFFSET_RELATIVE;
    option.offset = static_cast<int32_t>(data[0] % 7) - 3;
    const int found =
        Asn1OptionDetect(exact, static_cast<uint16_t>(length), &option, exact + length / 2);
    if (found != 0 && found != 1) {
        abort();
    }
    free(exact);
    return 0;
}
