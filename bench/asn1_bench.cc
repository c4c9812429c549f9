// Per-payload cost of the asn1 option with all three checks, beside the
// decode alone on the same payloads (the option's floor) and a copy of the
// payload (the cost of touching its bytes once).  Payloads: a 1,500-byte
// SNMP-like message, 128 nested sequences, and 256 tiny top-level integers
// (a full default node pool).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "detection-plugins/vp_asn1.h"
#include "kvutil/asn1.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSnmpSize = 1500;
constexpr int kDeep = 128;
constexpr int kTiny = 256;

Bytes Tlv(uint8_t identifier, const Bytes& content) {
    Bytes out = {identifier};
    if (content.size() >= 0x100) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(content.size() >> 8),
                               static_cast<uint8_t>(content.size())});
    } else if (content.size() >= 0x80) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(content.size())});
    } else {
        out.push_back(static_cast<uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// A response with as many (OID, string) bindings as fit in kSnmpSize.
Bytes SnmpPayload() {
    const Bytes oid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01};
    const Bytes binding = Tlv(0x30, [&] {
        Bytes content = Tlv(0x06, oid);
        Append(content, Tlv(0x04, Bytes(16, 'e')));
        return content;
    }());
    Bytes header = Tlv(0x02, {0x01});
    Append(header, Tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}));
    Bytes bindings;
    while (header.size() + bindings.size() + binding.size() + 24 <= kSnmpSize) {
        Append(bindings, binding);
    }
    Bytes pdu = Tlv(0x02, {0x12, 0x34});
    Append(pdu, Tlv(0x02, {0}));
    Append(pdu, Tlv(0x02, {0}));
    Append(pdu, Tlv(0x30, bindings));
    Append(header, Tlv(0xA2, pdu));
    return Tlv(0x30, header);
}

Bytes DeepPayload() {
    Bytes bytes = {0x02, 0x01, 0x05};
    for (int level = 0; level < kDeep; level++) {
        bytes = Tlv(0x30, bytes);
    }
    return bytes;
}

Bytes TinyPayload() {
    Bytes bytes;
    for (int i = 0; i < kTiny; i++) {
        Append(bytes, {0x02, 0x01, static_cast<uint8_t>(i)});
    }
    return bytes;
}

const Bytes& Payload(int which) {
    static const Bytes payloads[] = {SnmpPayload(), DeepPayload(), TinyPayload()};
    return payloads[which];
}

void Label(benchmark::State& state) {
    static const char* const names[] = {"snmp", "deep", "tiny"};
    const Bytes& payload = Payload(static_cast<int>(state.range(0)));
    state.SetLabel(names[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_Asn1OptionDetect(benchmark::State& state) {
    asn1_pool_init(ASN1_POOL_DEFAULT);
    const Bytes& payload = Payload(static_cast<int>(state.range(0)));
    Asn1OptionData option{};
    option.bitstring_overflow = 1;
    option.double_overflow = 1;
    option.oversize_set = 1;
    option.oversize_length = 4096;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Asn1OptionDetect(
            payload.data(), static_cast<uint16_t>(payload.size()), &option, nullptr));
    }
    Label(state);
    asn1_pool_free();
}

void BM_Asn1Decode(benchmark::State& state) {
    asn1_pool_init(ASN1_POOL_DEFAULT);
    const Bytes& payload = Payload(static_cast<int>(state.range(0)));
    ASN1_TYPE* first = nullptr;
    if (asn1_decode(payload.data(), static_cast<uint32_t>(payload.size()), &first) != 0) {
        state.SkipWithError("the payload does not decode whole");
    }
    for (auto _ : state) {
        ASN1_TYPE* root = nullptr;
        benchmark::DoNotOptimize(
            asn1_decode(payload.data(), static_cast<uint32_t>(payload.size()), &root));
        benchmark::DoNotOptimize(root);
    }
    Label(state);
    asn1_pool_free();
}

void BM_PayloadCopy(benchmark::State& state) {
    const Bytes& payload = Payload(static_cast<int>(state.range(0)));
    Bytes copy(payload.size());
    for (auto _ : state) {
        memcpy(copy.data(), payload.data(), payload.size());
        benchmark::ClobberMemory();
    }
    Label(state);
}

BENCHMARK(BM_Asn1OptionDetect)->DenseRange(0, 2);
BENCHMARK(BM_Asn1Decode)->DenseRange(0, 2);
BENCHMARK(BM_PayloadCopy)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
