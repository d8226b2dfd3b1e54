// The S-CPU's bus owners behind ScpuOps and their exported helpers, for every
// caller that reaches them through a table or by name. Their bodies are the
// inline hot path of core/bus_instruction_path.h, which the S-CPU services
// compile in place for the machine's own table.
#include "core/bus_instruction.h"

#include "core/bus_instruction_path.h"

int bus_settle_instruction_time(Bus* bus)
{
    return bus_path_settle(bus);
}

int bus_page_cross(const Bus* bus, const AdmittedContext* row)
{
    return bus_path_page_cross(bus, row);
}

int bus_charge_internal_cycles(Bus* bus, int write)
{
    return bus_path_charge_internal_cycles(bus, write);
}

int bus_guard_instruction(void* user, Machine* machine, uint32_t address,
                          const uint8_t* bytes, uint64_t length)
{
    return bus_path_guard(user, machine, address, bytes, length);
}

int bus_instruction_read8(void* user, Machine* machine, uint32_t address, uint8_t* out)
{
    return bus_path_read8(user, machine, address, out);
}

int bus_instruction_write8(void* user, Machine* machine, uint32_t address, uint8_t value)
{
    return bus_path_write8(user, machine, address, value);
}

int bus_confirm_timing(void* user, Machine* machine, uint32_t* cycles)
{
    return bus_path_confirm(user, machine, cycles);
}
