# The fast paths against the reference mode: a program run from power-on in
# both modes and compared frame by frame (tests/recompiler/mode_comparison.cpp),
# one test per program:
#   recompiler_modes_game              the synthetic game, with its scripted pad
#   recompiler_modes_shape_<shape>     the shapes, each recompiled as the
#                                      machine's own program with no facts
#   recompiler_modes_generated_<n>     programs made from a seed by
#                                      rec_program_generator, with the game's
#                                      sound program generated from each image
#   recompiler_modes_sound_paths       tests/images/sound_paths.s: timers, S-DSP
#                                      reads, echo read back and sample writes
#   acceptance_modes                   the user's image (PORTAVEL_IMAGE); skipped
#                                      without one
#
#   portavel_mode_comparison(<name> PROGRAM <libraries...> [OBJECTS <objects...>]
#                            (IMAGE <image> FRAMES <n> | SKIP <reason>) [TEST <test name>])
if(rec_host_tools_only)
  return()
endif()

set(PORTAVEL_GENERATED_PROGRAM_SEED 1 CACHE STRING
    "Seed of the generated programs that recompiler_modes_generated_* compare in both modes")
set(PORTAVEL_GENERATED_PROGRAMS 3 CACHE STRING "Number of generated programs compared in both modes")

function(portavel_mode_comparison name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IMAGE;FRAMES;SKIP;TEST" "PROGRAM;OBJECTS;DEPENDS")
  set(target mode_comparison_${name})
  add_executable(${target} ${rec_tests_dir}/mode_comparison.cpp ${arg_OBJECTS})
  target_include_directories(${target} PRIVATE ${rec_repository})
  # The core before the program, as the case runner links them.
  target_link_libraries(${target} PRIVATE portavel_core ${arg_PROGRAM} GTest::gtest)
  add_dependencies(${target} portavel_test_images ${arg_DEPENDS})
  set(test ${arg_TEST})
  if(NOT test)
    set(test recompiler_modes_${name})
  endif()
  if(arg_SKIP)
    add_test(NAME ${test} COMMAND ${target} --skip "${arg_SKIP}")
  else()
    add_test(NAME ${test} COMMAND ${target} --image ${PORTAVEL_TARGET_PATH_PREFIX}${arg_IMAGE} --frames ${arg_FRAMES})
  endif()
  set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(PORTAVEL_TEST_ENVIRONMENT)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
  endif()
endfunction()

# A test image's program recompiled with no facts as the machine's own, with
# its digest: <target> (the library) and <target>_digest (the object).
function(rec_program_without_facts target image_name)
  set(image ${PORTAVEL_TEST_IMAGE_DIR}/${image_name}.sfc)
  set(dir ${rec_gen}/${target})
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${dir}/scpu_program.cpp
    COMMAND ${rec_tool} --facts ${shape_no_facts} --image ${image} --output ${dir}/scpu_program.cpp
    DEPENDS ${rec_tool_depends} ${image} ${shape_no_facts} portavel_test_image_${image_name}
    COMMENT "Analysing and recompiling ${image_name}"
    VERBATIM)
  rec_program_library(${target} ${dir}/scpu_program.cpp)
  add_library(${target}_digest OBJECT ${rec_repository}/generated/expected_digest_image.cpp)
  target_include_directories(${target}_digest PRIVATE ${rec_repository} ${PORTAVEL_TEST_IMAGE_DIR})
  target_compile_definitions(${target}_digest PRIVATE PORTAVEL_IMAGE_HEADER="${image_name}_image.h"
                             PORTAVEL_IMAGE_SHA256=${image_name}_image_sha256)
  add_dependencies(${target}_digest portavel_test_image_${image_name})
endfunction()

# The sound program of a test image, generated from it: the object library
# <target>_sound.
function(rec_sound_program_of target image_name)
  set(image ${PORTAVEL_TEST_IMAGE_DIR}/${image_name}.sfc)
  set(sound_cpp ${rec_gen}/${target}/sound_program.cpp)
  file(MAKE_DIRECTORY ${rec_gen}/${target})
  add_custom_command(
    OUTPUT ${sound_cpp}
    COMMAND ${portavel_build_tool_prefix} $<TARGET_FILE:portavel_ssmp>
            --image ${image} --out ${sound_cpp} --no-figures
    DEPENDS portavel_ssmp ${image} portavel_test_image_${image_name}
    COMMENT "Generating the sound program of ${image_name}"
    VERBATIM)
  add_library(${target}_sound OBJECT ${sound_cpp})
  target_include_directories(${target}_sound PRIVATE ${rec_repository})
endfunction()

# ----------------------------------------------------------------- the game
portavel_mode_comparison(game PROGRAM rec_game_program IMAGE ${game_image} FRAMES 300
    OBJECTS $<TARGET_OBJECTS:rec_game_digest> $<TARGET_OBJECTS:rec_game_sound_program>)

# ----------------------------------------------------------------- the shapes
# Every shape but `proven`, whose branch only its fact file proves.
set(mode_shapes joins two_modes callers php_plp nmi_stores shared_routine enabling_store join_only mode_rows
                exit_mode plp_main_line return_modes widths spin_entries)
foreach(shape ${mode_shapes})
  if(NOT TARGET portavel_test_image_recompiler_shape_${shape})
    portavel_add_test_image(recompiler_shape_${shape} ${rec_tests_dir}/shapes/${shape}.s)
  endif()
  rec_program_without_facts(rec_modes_shape_${shape} recompiler_shape_${shape})
  # The spin entries' main loop waits for 30 frames before it begins again.
  set(frames 20)
  if(shape STREQUAL spin_entries)
    set(frames 40)
  endif()
  portavel_mode_comparison(shape_${shape} PROGRAM rec_modes_shape_${shape} portavel_empty_sound_program
      OBJECTS $<TARGET_OBJECTS:rec_modes_shape_${shape}_digest>
      IMAGE ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_shape_${shape}.sfc FRAMES ${frames})
endforeach()

# ----------------------------------------------------------------- generated programs
math(EXPR last_generated "${PORTAVEL_GENERATED_PROGRAMS} - 1")
foreach(index RANGE ${last_generated})
  set(name generated_${index})
  set(source ${rec_gen}/generated_programs/program_${index}.s)
  file(MAKE_DIRECTORY ${rec_gen}/generated_programs)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${rec_inputs_tool} program ${PORTAVEL_GENERATED_PROGRAM_SEED} ${index} ${source}
    DEPENDS ${rec_inputs_depends}
    COMMENT "Generating test program ${index} of seed ${PORTAVEL_GENERATED_PROGRAM_SEED}"
    VERBATIM)
  portavel_add_test_image(recompiler_${name} ${source})
  rec_program_without_facts(rec_modes_${name} recompiler_${name})
  rec_sound_program_of(rec_modes_${name} recompiler_${name})
  portavel_mode_comparison(${name} PROGRAM rec_modes_${name}
      OBJECTS $<TARGET_OBJECTS:rec_modes_${name}_digest> $<TARGET_OBJECTS:rec_modes_${name}_sound>
      IMAGE ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_${name}.sfc FRAMES 40)
endforeach()

# ----------------------------------------------------------------- the sound paths
rec_program_without_facts(rec_modes_sound_paths sound_paths)
rec_sound_program_of(rec_modes_sound_paths sound_paths)
portavel_mode_comparison(sound_paths PROGRAM rec_modes_sound_paths
    OBJECTS $<TARGET_OBJECTS:rec_modes_sound_paths_digest> $<TARGET_OBJECTS:rec_modes_sound_paths_sound>
    IMAGE ${PORTAVEL_TEST_IMAGE_DIR}/sound_paths.sfc FRAMES 60)

# ----------------------------------------------------------------- the user's image
if(TARGET portavel_image_program)
  portavel_mode_comparison(image PROGRAM portavel_image_program portavel_image_digest IMAGE ${PORTAVEL_IMAGE}
      FRAMES 300 TEST acceptance_modes)
else()
  portavel_mode_comparison(image PROGRAM rec_game_program
      OBJECTS $<TARGET_OBJECTS:rec_game_digest> $<TARGET_OBJECTS:rec_game_sound_program>
      SKIP "no image given: configure with -DPORTAVEL_IMAGE=/path/to/image.sfc" TEST acceptance_modes)
endif()
