# The sound program: its generator (portavel_ssmp), the empty sound program,
# the test sound program and, with PORTAVEL_IMAGE, the program generated from
# the user's image. Included by recompiler/CMakeLists.txt; in the project of
# the build-time host tools only the generator is made.
#
# Like the S-CPU program, the sound program is link-time data
# (apu/ssmp_program.h): portavel_empty_program carries the empty sound
# program too, a test that brings its own S-CPU program links
# portavel_empty_sound_program, and a test named *_sound_test links the test
# sound program generated at build time from tests/apu/ssmp_test_program.h.

# ------------------------------------------------------------ generator
add_library(portavel_ssmp_recompiler STATIC
    ${rec_repository}/recompiler/ssmp_analysis.cpp
    ${rec_repository}/recompiler/ssmp_emit.cpp
    ${rec_repository}/recompiler/ssmp_figures.cpp
    ${rec_repository}/recompiler/ssmp_opcodes.cpp
    ${rec_repository}/recompiler/ssmp_upload.cpp)
target_include_directories(portavel_ssmp_recompiler PUBLIC ${rec_repository})
target_link_libraries(portavel_ssmp_recompiler PUBLIC portavel_named_file)
add_executable(portavel_ssmp ${rec_repository}/recompiler/ssmp_main.cpp)
target_link_libraries(portavel_ssmp PRIVATE portavel_ssmp_recompiler)
if(rec_host_tools_only)
  return()
endif()

# ------------------------------------------------------------ empty program
add_library(portavel_empty_sound_program STATIC ${rec_repository}/generated/empty_sound_program.cpp)
target_include_directories(portavel_empty_sound_program PRIVATE ${rec_repository})
target_link_libraries(portavel_empty_program INTERFACE portavel_empty_sound_program)

# Tools built here run at build time: directly in a native build, under the
# cross-compiling emulator (Wine, quiet, in the build's own prefix) in the
# Windows build.
set(portavel_build_tool_prefix "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(portavel_build_tool_prefix ${CMAKE_COMMAND} -E env
      WINEPREFIX=${PORTAVEL_WINEPREFIX} WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="
      ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

set(PORTAVEL_SOUND_PROGRAM_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${PORTAVEL_SOUND_PROGRAM_DIR})

# ------------------------------------------------------------ test program
add_executable(ssmp_test_image ${rec_repository}/tests/apu/ssmp_test_image.cpp)
target_include_directories(ssmp_test_image PRIVATE ${rec_repository})
set(ssmp_test_sfc ${PORTAVEL_SOUND_PROGRAM_DIR}/ssmp_test_program.sfc)
set(ssmp_test_cpp ${PORTAVEL_SOUND_PROGRAM_DIR}/ssmp_test_program.cpp)
add_custom_command(
  OUTPUT ${ssmp_test_sfc}
  COMMAND ${portavel_build_tool_prefix} $<TARGET_FILE:ssmp_test_image> ${ssmp_test_sfc}
  DEPENDS ssmp_test_image
  COMMENT "Writing the test sound program's image"
  VERBATIM)
add_custom_command(
  OUTPUT ${ssmp_test_cpp}
  COMMAND ${portavel_build_tool_prefix} $<TARGET_FILE:portavel_ssmp>
          --image ${ssmp_test_sfc} --out ${ssmp_test_cpp} --no-figures
  DEPENDS portavel_ssmp ${ssmp_test_sfc}
  COMMENT "Generating the test sound program"
  VERBATIM)
add_library(portavel_test_sound_program OBJECT ${ssmp_test_cpp})
target_include_directories(portavel_test_sound_program PRIVATE ${rec_repository})

# ------------------------------------------------------------ the user's image
set(PORTAVEL_IMAGE "" CACHE FILEPATH
    "The user's 1 MiB ROM image; empty: the build links the empty program")
if(PORTAVEL_IMAGE)
  set(sound_program_cpp ${PORTAVEL_SOUND_PROGRAM_DIR}/sound_program.cpp)
  set(sound_strict "")
  if(PORTAVEL_STRICT_FIGURES)
    set(sound_strict --strict-figures)
  endif()
  # The S-CPU program's check comes first (recompiler/program.cmake): an
  # image that is another program is refused by it, before this generator.
  add_custom_command(
    OUTPUT ${sound_program_cpp}
    COMMAND ${portavel_build_tool_prefix} $<TARGET_FILE:portavel_ssmp>
            --image ${PORTAVEL_IMAGE} --out ${sound_program_cpp} ${sound_strict}
    DEPENDS portavel_ssmp ${PORTAVEL_IMAGE} ${CMAKE_CURRENT_BINARY_DIR}/generated/portavel_image_program/contexts.txt
    COMMENT "Generating the sound program from ${PORTAVEL_IMAGE}"
    VERBATIM)
  add_library(portavel_sound_program STATIC ${sound_program_cpp})
  target_include_directories(portavel_sound_program PRIVATE ${rec_repository})
  # Its cases call the APU's operation routines in the core: the core is
  # linked after it, or a static link leaves them undefined.
  target_link_libraries(portavel_sound_program PRIVATE portavel_core)
else()
  add_library(portavel_sound_program ALIAS portavel_empty_sound_program)
endif()
