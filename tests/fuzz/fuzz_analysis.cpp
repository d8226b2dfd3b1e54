// libFuzzer target: the whole-program analysis on an image (the input, read
// as a LoROM image of whatever size it has), and, when the analysis takes
// it, the emitter on its result. Any input must end with a result or a
// refusal, within the analysis's bound.
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_emit.h"
#include "recompiler/rec_program.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RecLoromImage image{data, size};
    const RecCodeSource source = rec_source_lorom(&image);
    const RecProgramFacts facts;
    RecAnalysis analysis;
    RecError error{};
    if (!rec_analysis_run(&source, &facts, &analysis, &error))
        return 0;
    RecProgram program;
    if (!rec_program_build(&source, analysis.list.contexts.data(), analysis.list.contexts.size(),
                           analysis.list.members.data(), analysis.list.members.size(), &program, &error))
        __builtin_trap();  // the analysis's result is always a program the emitter takes
    std::string text;
    const RecEmitOptions options{nullptr};
    rec_emit_program(&program, &options, &text);
    return 0;
}
