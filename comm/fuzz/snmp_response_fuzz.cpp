// Arbitrary datagrams as an agent could send them: the response decoder,
// then every binding's identifier and value as the transport takes them,
// and the blocks each MIB variant builds from such values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "comm/snmp/snmp_session.h"
#include "comm/snmp/snmp_variant_2947.h"
#include "comm/snmp/snmp_variant_apc.h"
#include "comm/snmp/snmp_variant_upsmib.h"
#include "comm/xcp/xcp_connection.h"

namespace {

// Block and control commands the transport answers.
const uint8_t kCommands[] = {1, 2, '0', '1', '3', '4', '5', '6', ';', '<', '?', 0x40, 'A', 'C', 0x8A, 0x95, 0x9A, 0xB1};

// Fills one variant's state from the decoded bindings and input bytes, then asks that variant to
// synthesize every code in kCommands into one buffer of kSnmpResponseBufferSize bytes, trapping if
// a reported length exceeds it.
void buildBlocks(int32_t variant, const comm::SnmpPdu& pdu, const uint8_t* data, size_t size) {
    comm::SnmpState state;
    state.variant = variant;
    comm::SnmpVariantFor(variant).buildTable(state.context);
    comm::SnmpContext& context = state.context;
    // The modulo bounds keep phases in 0 to 4, outlets in 0 to 25 and extensionMib at 0 or 1. For
    // example, data[3] = 30 gives 4 outlets, and data[5] = 5 is then above 4, so the selector
    // drops to 0.
    context.outputPhases = size > 0 ? data[0] % 5 : 1;
    context.inputPhases = size > 1 ? data[1] % 5 : 1;
    context.bypassPhases = size > 2 ? data[2] % 5 : 0;
    context.outletCount = size > 3 ? data[3] % 26 : 0;
    context.extensionMib = size > 4 ? data[4] & 1 : 0;
    context.outletSelector = size > 5 && data[5] <= context.outletCount ? data[5] : 0;
    // Each binding's value lands in an entry, as a GET answer would.
    for (size_t i = 0; i < pdu.bindings.size(); ++i) {
        // Bindings are spread over the table by (i * 7 + data[6]) modulo its size. With a table of
        // 10 and data[6] = 3, binding 0 lands in entry 3 and binding 1 in entry 0.
        comm::SnmpOidEntry* entry = state.entry((i * 7 + (size > 6 ? data[6] : 0)) % context.table.size());
        const comm::SnmpBinding& binding = pdu.bindings[i];
        if (binding.tag == comm::BER_OCTET_STRING) {
            // String values are cut at kSnmpTextMax bytes. Every other tag goes through integer
            // decoding, and what fails there is marked unsupported.
            entry->text.assign(reinterpret_cast<const char*>(binding.value),
                               binding.valueLength < comm::kSnmpTextMax ? binding.valueLength : comm::kSnmpTextMax);
            entry->isText = true;
            entry->status = comm::SNMP_ENTRY_VALUE;
        } else if (comm::SnmpIntegerValue(binding, entry->value)) {
            entry->isText = false;
            entry->status = comm::SNMP_ENTRY_VALUE;
        } else {
            entry->status = comm::SNMP_ENTRY_UNSUPPORTED;
        }
    }
    std::vector<uint8_t> out(comm::kSnmpResponseBufferSize);
    for (uint8_t command : kCommands) {
        state.expectedCommand = command;
        // Each command starts from the same parameters: the first input bytes, at most four.
        state.params.assign(data, data + (size < 4 ? size : 4));
        size_t length = 0;
        comm::SnmpVariantFor(variant).synthesize(state, out.data(), out.size(), length);
        if (length > out.size()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t length = 0;
    size_t field = 0;
    // Both length decoders see the raw input whether or not it decodes as a response.
    comm::SnmpDecodeLength(data, size, length, field);
    comm::SnmpMessageLength(data, size);
    comm::SnmpPdu pdu;
    // A non-zero result ends the run, so everything below works only on a decoded pdu.
    if (comm::SnmpDecodeResponse(data, size, pdu) != 0) {
        return 0;
    }
    comm::SnmpCheckResponse(pdu, 0x01000000);
    for (const comm::SnmpBinding& binding : pdu.bindings) {
        std::vector<uint32_t> arcs;
        // Both decodes write into the same arcs. The alarm-bit lookup runs only for OBJECT_ID
        // values whose own decode succeeds.
        comm::SnmpDecodeOid(binding.oid, binding.oidLength, arcs);
        if (binding.tag == comm::BER_OBJECT_ID && comm::SnmpDecodeOid(binding.value, binding.valueLength, arcs)) {
            comm::SnmpAlarmBitOf(arcs);
        }
        if (binding.tag == comm::BER_OCTET_STRING) {
            // Each string value goes as text to the model, firmware and version parsers, with a
            // fresh context each time.
            const std::string text(reinterpret_cast<const char*>(binding.value), binding.valueLength);
            comm::SnmpContext context;
            comm::SnmpApcModel(context, text);
            comm::Snmp2947Model(context, text);
            comm::SnmpParseFirmware(context, text);
            comm::SnmpParseVersionText(text, text);
        }
    }
    for (int32_t variant : {comm::XCP_VARIANT_XCP, comm::XCP_VARIANT_SNMP3, comm::XCP_VARIANT_SNMP4}) {
        buildBlocks(variant, pdu, data, size);
    }
    return 0;
}
