# Configures the project for an image (IMAGE) in BUILD and prints what the
# build of the sound program from it waits for: the S-CPU program's check of
# the image comes first, so that an image that is another program is refused
# by that check in one line before the sound program's generator runs on it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DPORTAVEL_IMAGE=${IMAGE} -DPORTAVEL_BENCHMARKS=OFF
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status)
  message(FATAL_ERROR "cannot configure ${BUILD}: ${errors}")
endif()
execute_process(COMMAND ${NINJA} -C ${BUILD} -t query generated/sound_program.cpp
                RESULT_VARIABLE status OUTPUT_VARIABLE query ERROR_VARIABLE errors)
if(status)
  message(FATAL_ERROR "ninja has no step for the sound program: ${errors}")
endif()
message("${query}")
