// The S-CPU services: everything a generated page function cannot do inline.
// The code guard, memory and stack accesses and the timing charge reach the
// bus only through the ScpuOps owners of the dispatch step; ADC and SBC and
// the successor check work on the registers alone. Every refusal fills the
// S-CPU stop record and answers 2.
#include "core/scpu.h"

#include <cstring>

#include "core/bus.h"
#include "core/bus_instruction_path.h"
#include "core/machine.h"
#include "core/scpu_step.h"

namespace {

constexpr uint32_t kAddressMask = 0xFFFFFF;

uint32_t registers_address(const ScpuRegisters& r)
{
    return (uint32_t(r.PBR) << 16) | r.PC;
}

uint32_t registers_key(const ScpuRegisters& r)
{
    const uint32_t e = r.E & 1;
    const uint32_t m = (r.P & SCPU_P_M) ? 1 : 0;
    const uint32_t x = (r.P & SCPU_P_X) ? 1 : 0;
    return (registers_address(r) << 3) | (e << 2) | (m << 1) | x;
}

// Fill the stop record: the key of the registers as they are now, the
// address masked to 24 bits and at most 127 characters of the reason.
int record_stop(ScpuState* state, uint32_t address, const char* reason)
{
    // The machine stops at the master clock its cycles so far have reached.
    (void)bus_path_settle(&reinterpret_cast<Machine*>(state)->bus);
    state->stop_flag = 1;
    state->scpu_failure_context = registers_key(state->regs);
    state->scpu_failure_address = address & kAddressMask;
    std::memset(state->reason, 0, sizeof state->reason);
    if (reason != nullptr) {
        size_t length = 0;
        while (length < SCPU_REASON_CAPACITY - 1 && reason[length] != '\0')
            ++length;
        std::memcpy(state->reason, reason, length);
    }
    return SCPU_RESULT_STOPPED;
}

// The stops that name the instruction's live address.
int stop_at_pc(ScpuState* state, const char* reason)
{
    return record_stop(state, registers_address(state->regs), reason);
}

// Width 8 or 16 gives the value mask and the sign bit; any other is refused.
bool width_masks(uint32_t width, uint32_t* mask, uint32_t* sign)
{
    if (width == 8) {
        *mask = 0xFF;
        *sign = 0x80;
        return true;
    }
    if (width == 16) {
        *mask = 0xFFFF;
        *sign = 0x8000;
        return true;
    }
    return false;
}

// P after ADC or SBC: D, I, X and M kept; C, Z, N from the result and the
// carry; V from the binary result (also in decimal mode).
uint8_t arithmetic_flags(uint8_t p, uint32_t result, uint32_t carry, uint32_t overflow, uint32_t sign)
{
    uint8_t flags = p & (SCPU_P_D | SCPU_P_I | SCPU_P_X | SCPU_P_M);
    if (carry)
        flags |= SCPU_P_C;
    if (result == 0)
        flags |= SCPU_P_Z;
    if (result & sign)
        flags |= SCPU_P_N;
    if (overflow & sign)
        flags |= SCPU_P_V;
    return flags;
}

void store_accumulator(ScpuRegisters& r, uint32_t result, uint32_t width)
{
    if (width == 8)
        r.A = static_cast<uint16_t>((r.A & 0xFF00) | (result & 0xFF));
    else
        r.A = static_cast<uint16_t>(result);
}

// The owners behind ops. The machine's own bus owners run their inline
// bodies here (core/bus_instruction_path.h), so that a case's access is one
// piece of code from the service to the scheduler; any other table (a
// test's, the case runner's) is called through its pointers. Either way the
// same owner runs.
int call_guard(const ScpuOps* ops, Machine* machine, uint32_t address, const uint8_t* bytes, uint64_t length)
{
    if (ops->guard == bus_guard_instruction)
        return bus_path_guard(ops->user, machine, address, bytes, length);
    return ops->guard(ops->user, machine, address, bytes, length);
}

int call_read8(const ScpuOps* ops, Machine* machine, uint32_t address, uint8_t* out)
{
    if (ops->read8 == bus_instruction_read8)
        return bus_path_read8(ops->user, machine, address, out);
    return ops->read8(ops->user, machine, address, out);
}

int call_write8(const ScpuOps* ops, Machine* machine, uint32_t address, uint8_t value)
{
    if (ops->write8 == bus_instruction_write8)
        return bus_path_write8(ops->user, machine, address, value);
    return ops->write8(ops->user, machine, address, value);
}

int call_timing(const ScpuOps* ops, Machine* machine, uint32_t* cycles)
{
    if (ops->timing == bus_confirm_timing)
        return bus_path_confirm(ops->user, machine, cycles);
    return ops->timing(ops->user, machine, cycles);
}

} // namespace

int scpu_check_successor(Machine* machine, uint32_t successor)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    if (registers_key(state->regs) == successor)
        return SCPU_RESULT_CONTINUE;
    return stop_at_pc(state, "UNPROVED_SUCCESSOR_CONTEXT");
}

int scpu_stop(Machine* machine, uint32_t address, const char* reason)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    return record_stop(scpu_state(machine), address, reason);
}

// Hand the compiled source bytes to the code-guard owner, which finds the
// instruction's row, opens the instruction and fetches and compares its bytes.
int scpu_guard_source(Machine* machine, const ScpuOps* ops, uint32_t address,
                      const uint8_t* bytes, uint64_t length)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    address &= kAddressMask;
    if (ops == nullptr || ops->guard == nullptr || bytes == nullptr || length == 0)
        return record_stop(state, address, "MISSING_CODE_GUARD_OWNER");
    if (call_guard(ops, machine, address, bytes, length) == 0)
        return record_stop(state, address, "SOURCE_BYTE_GUARD_MISMATCH");
    return SCPU_RESULT_CONTINUE;
}

int scpu_read8(Machine* machine, const ScpuOps* ops, uint32_t address, uint8_t* out)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    address &= kAddressMask;
    if (ops == nullptr || ops->read8 == nullptr || out == nullptr)
        return record_stop(state, address, "MISSING_READ8_OWNER");
    uint8_t value = 0;
    if (call_read8(ops, machine, address, &value) == 0)
        return record_stop(state, address, "UNOWNED_OR_FAILED_READ8");
    *out = value;
    return SCPU_RESULT_CONTINUE;
}

int scpu_write8(Machine* machine, const ScpuOps* ops, uint32_t address, uint8_t value)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    address &= kAddressMask;
    if (ops == nullptr || ops->write8 == nullptr)
        return record_stop(state, address, "MISSING_WRITE8_OWNER");
    if (call_write8(ops, machine, address, value) == 0)
        return record_stop(state, address, "UNOWNED_OR_FAILED_WRITE8");
    return SCPU_RESULT_CONTINUE;
}

// Two reads, low byte first; the high byte's address wraps into the next bank.
int scpu_read16(Machine* machine, const ScpuOps* ops, uint32_t address, uint16_t* out)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    address &= kAddressMask;
    if (out == nullptr)
        return record_stop(state, address, "MISSING_READ16_DESTINATION");
    if (ops == nullptr || ops->read8 == nullptr)
        return record_stop(state, address, "MISSING_READ8_OWNER");
    uint8_t low = 0;
    if (call_read8(ops, machine, address, &low) == 0)
        return record_stop(state, address, "UNOWNED_OR_FAILED_READ8");
    uint8_t high = 0;
    const uint32_t high_address = (address + 1) & kAddressMask;
    if (call_read8(ops, machine, high_address, &high) == 0)
        return record_stop(state, high_address, "UNOWNED_OR_FAILED_READ8");
    *out = static_cast<uint16_t>((high << 8) | low);
    return SCPU_RESULT_CONTINUE;
}

int scpu_write16(Machine* machine, const ScpuOps* ops, uint32_t address, uint16_t value)
{
    if (scpu_write8(machine, ops, address, static_cast<uint8_t>(value)) != SCPU_RESULT_CONTINUE)
        return SCPU_RESULT_STOPPED;
    return scpu_write8(machine, ops, (address & kAddressMask) + 1, static_cast<uint8_t>(value >> 8));
}

int scpu_push8(Machine* machine, const ScpuOps* ops, uint8_t value)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuRegisters& r = scpu_state(machine)->regs;
    if (scpu_write8(machine, ops, r.S, value) != SCPU_RESULT_CONTINUE)
        return SCPU_RESULT_STOPPED;
    if (r.E == 1)
        r.S = static_cast<uint16_t>(0x0100 | ((r.S - 1) & 0xFF));
    else
        r.S = static_cast<uint16_t>(r.S - 1);
    return SCPU_RESULT_CONTINUE;
}

int scpu_pull8(Machine* machine, const ScpuOps* ops, uint8_t* out)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuRegisters& r = scpu_state(machine)->regs;
    if (r.E == 1)
        r.S = static_cast<uint16_t>(0x0100 | ((r.S + 1) & 0xFF));
    else
        r.S = static_cast<uint16_t>(r.S + 1);
    return scpu_read8(machine, ops, r.S, out);
}

// Add with carry. In decimal mode every digit of A and of the operand must be
// a decimal digit (the generated program was proven only for those); the
// whole result is worked out before A and P change.
int scpu_adc(Machine* machine, uint16_t operand, uint32_t width)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    ScpuRegisters& r = state->regs;
    uint32_t mask = 0;
    uint32_t sign = 0;
    if (!width_masks(width, &mask, &sign) || (operand & ~mask) != 0)
        return stop_at_pc(state, "INVALID_ADC_WIDTH_OR_OPERAND");

    const uint32_t a = r.A & mask;
    const uint32_t v = operand;
    const uint32_t sum = a + v + (r.P & SCPU_P_C);
    const uint32_t binary = sum & mask;
    uint32_t result = binary;
    uint32_t carry = sum > mask ? 1 : 0;
    if (r.P & SCPU_P_D) {
        result = 0;
        carry = r.P & SCPU_P_C;
        for (uint32_t shift = 0; shift < width; shift += 4) {
            const uint32_t da = (a >> shift) & 15;
            const uint32_t dv = (v >> shift) & 15;
            if (da > 9 || dv > 9)
                return stop_at_pc(state, "UNPROVED_INVALID_PACKED_BCD_ADC");
            uint32_t t = da + dv + carry;
            if (t > 9)
                t += 6;
            carry = t > 15 ? 1 : 0;
            result |= (t & 15) << shift;
        }
    }
    r.P = arithmetic_flags(r.P, result, carry, ~(a ^ v) & (a ^ binary), sign);
    store_accumulator(r, result, width);
    return SCPU_RESULT_CONTINUE;
}

// Subtract with borrow (borrow = 1 - C), binary or packed BCD as for ADC.
int scpu_sbc(Machine* machine, uint16_t operand, uint32_t width)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    ScpuRegisters& r = state->regs;
    uint32_t mask = 0;
    uint32_t sign = 0;
    if (!width_masks(width, &mask, &sign) || (operand & ~mask) != 0)
        return stop_at_pc(state, "INVALID_SBC_WIDTH_OR_OPERAND");

    const uint32_t a = r.A & mask;
    const uint32_t v = operand;
    const uint32_t borrow_in = (r.P & SCPU_P_C) ? 0 : 1;
    const uint32_t binary = (a - v - borrow_in) & mask;
    uint32_t result = binary;
    uint32_t carry = a >= v + borrow_in ? 1 : 0;
    if (r.P & SCPU_P_D) {
        result = 0;
        int32_t borrow = static_cast<int32_t>(borrow_in);
        for (uint32_t shift = 0; shift < width; shift += 4) {
            const int32_t da = static_cast<int32_t>((a >> shift) & 15);
            const int32_t dv = static_cast<int32_t>((v >> shift) & 15);
            if (da > 9 || dv > 9)
                return stop_at_pc(state, "UNPROVED_INVALID_PACKED_BCD_SBC");
            int32_t t = da - dv - borrow;
            borrow = t < 0 ? 1 : 0;
            if (t < 0)
                t -= 6;
            result |= (static_cast<uint32_t>(t) & 15) << shift;
        }
        carry = borrow ? 0 : 1;
    }
    r.P = arithmetic_flags(r.P, result, carry, (a ^ v) & (a ^ binary), sign);
    store_accumulator(r, result, width);
    return SCPU_RESULT_CONTINUE;
}

// The timing owner closes the instruction and leaves its plan in the value;
// only the plan is added to the cycle total. The caller's count merely seeds
// the value.
int scpu_charge_timing(Machine* machine, const ScpuOps* ops, uint32_t count)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState* state = scpu_state(machine);
    uint32_t cycles = count;
    if (ops == nullptr || ops->timing == nullptr || call_timing(ops, machine, &cycles) == 0)
        return stop_at_pc(state, "TIMING_PLAN_MISMATCH_OR_UNAVAILABLE");
    state->scpu_completed_cycles += cycles;
    return SCPU_RESULT_CONTINUE;
}
