// The page dispatcher: checks the register domain and runs the one
// instruction at the live key through the generated program's page function
// for (PBR:PC) >> 8. A page without a page function, and a key that is not
// one of its page's cases, stop "UNKNOWN_SCPU_CONTEXT" at the live PBR:PC;
// this is also how the core built with the empty program stops at the reset
// vector.
#include "core/scpu_step.h"

namespace {

// The page function of a page key, or null.
ScpuPageFunction page_function(uint32_t page)
{
    if (scpu_page_functions == nullptr || page >= scpu_page_function_count)
        return nullptr;
    return scpu_page_functions[page];
}

} // namespace

int scpu_dispatch_page(Machine* machine, const ScpuOps* ops)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    if (!scpu_state_domain_ok(machine))
        return scpu_stop(machine, 0, "INVALID_SCPU_STATE_DOMAIN");
    const uint32_t address = scpu_context_address(machine);
    const ScpuPageFunction page = page_function(address >> 8);
    if (page == nullptr)
        return scpu_stop(machine, address, "UNKNOWN_SCPU_CONTEXT");
    const int result = page(machine, ops);
    if (result == SCPU_RESULT_CONTINUE || result == SCPU_RESULT_STOPPED)
        return result;
    // 1 (not one of the page's cases) and any value outside the contract.
    return scpu_stop(machine, scpu_context_address(machine), "UNKNOWN_SCPU_CONTEXT");
}
