# Case files run by the case runner (tests/recompiler/case_runner.cpp), and
# the acceptance suite of the supported program.
#
#   portavel_case_runner(<target> PROGRAM <libraries...> [OBJECTS <objects...>])
#       the runner linked with one recompiled program (its page functions and
#       tables; OBJECTS: its expected digest and sound program when the
#       library does not bring them)
#   portavel_case_suite(<prefix> RUNNER <target> CASES <files...>
#                       (IMAGE <image> CONTEXTS <list> | SKIP <reason>)
#                       [FIGURES <data files...>] [EXPECT_FAILURES])
#       one test <prefix>_<file name> per case file: the runner over the image
#       and the tool's context list, or, without an image, the runner reading
#       the file only and reporting the test skipped with the reason (never
#       passed). FIGURES: the program's data, which must state the kind of
#       every step chosen by instruction kind, with or without an image.
#       EXPECT_FAILURES: every case of the files must fail.
#
# With PORTAVEL_IMAGE the acceptance suite runs every case file of
# PORTAVEL_PROGRAM_CASES_DIR (generated/kestrova/cases/) on the program built
# from that image, and the
# figures check once more as a test (the build itself already refuses an image
# whose analysis differs); without one the same tests are registered and
# reported skipped. The synthetic game proves both ways here: its case file
# run on its program, and the same file registered without an image.
if(rec_host_tools_only)
  return()
endif()

function(portavel_case_runner target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROGRAM;OBJECTS")
  add_executable(${target} ${rec_tests_dir}/case_runner.cpp ${arg_OBJECTS})
  target_include_directories(${target} PRIVATE ${rec_repository})
  # The core before the program: the core's references to the program's
  # tables are resolved by the program's library after it.
  target_link_libraries(${target} PRIVATE portavel_recompiler portavel_core ${arg_PROGRAM})
  add_dependencies(${target} portavel_test_images)
endfunction()

function(portavel_case_suite prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXPECT_FAILURES" "RUNNER;IMAGE;CONTEXTS;SKIP" "CASES;FIGURES")
  set(p ${PORTAVEL_TARGET_PATH_PREFIX})
  set(figures "")
  foreach(file ${arg_FIGURES})
    list(APPEND figures --figures ${p}${file})
  endforeach()
  set(tests "")
  if(NOT arg_CASES)
    # Nothing to run yet: one test says so, skipped, so that the suite never
    # reads as passed.
    add_test(NAME ${prefix}_cases COMMAND ${arg_RUNNER} --skip "no case files yet")
    set_tests_properties(${prefix}_cases PROPERTIES SKIP_RETURN_CODE 77)
    list(APPEND tests ${prefix}_cases)
  endif()
  foreach(file ${arg_CASES})
    get_filename_component(stem ${file} NAME_WE)
    set(name ${prefix}_${stem})
    if(arg_IMAGE)
      set(mode "")
      if(arg_EXPECT_FAILURES)
        set(mode --expect-failures)
      endif()
      add_test(NAME ${name} COMMAND ${arg_RUNNER} --image ${p}${arg_IMAGE} --contexts ${p}${arg_CONTEXTS} ${figures}
                                    ${mode} ${p}${file})
    else()
      add_test(NAME ${name} COMMAND ${arg_RUNNER} --skip "${arg_SKIP}" ${figures} ${p}${file})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    list(APPEND tests ${name})
  endforeach()
  if(PORTAVEL_TEST_ENVIRONMENT)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
  endif()
endfunction()

# ----------------------------------------------------------------- the game
# The synthetic game's case file, and files of cases that are wrong on
# purpose (one per kind), which the runner must report failed.
set(game_contexts ${rec_gen}/rec_game_program/contexts.txt)
portavel_case_runner(case_runner_game PROGRAM rec_game_program
    OBJECTS $<TARGET_OBJECTS:rec_game_digest> $<TARGET_OBJECTS:rec_game_sound_program>)
portavel_case_suite(recompiler_game_cases RUNNER case_runner_game IMAGE ${game_image} CONTEXTS ${game_contexts}
    FIGURES ${game_image_dir}/game.facts ${game_image_dir}/game.figures CASES ${game_image_dir}/game.cases)
portavel_case_suite(recompiler_game_wrong_cases RUNNER case_runner_game IMAGE ${game_image}
    CONTEXTS ${game_contexts} EXPECT_FAILURES
    CASES ${game_image_dir}/game_wrong_claims.cases ${game_image_dir}/game_wrong_steps.cases
          ${game_image_dir}/game_wrong_runs.cases)

# The game as an emitter that checks DBR after the access would compile it:
# every DBR check of its emitted files moved after its case's first data
# access. The steps of game_dbr_steps.cases, which pass on the game, must
# each fail on it, so a step that promises no access with DBR != 0 can fail.
set(dbr_late_dir ${rec_gen}/rec_game_dbr_late_program)
file(MAKE_DIRECTORY ${dbr_late_dir})
rec_figure_pages(game_pages ${game_image_dir}/game.figures)
set(game_files scpu_program.cpp)
foreach(page ${game_pages})
  list(APPEND game_files scpu_page_${page}.cpp)
endforeach()
set(game_sources "")
set(dbr_late_sources "")
foreach(file ${game_files})
  list(APPEND game_sources ${rec_gen}/rec_game_program/${file})
  list(APPEND dbr_late_sources ${dbr_late_dir}/${file})
endforeach()
add_custom_command(
  OUTPUT ${dbr_late_sources}
  COMMAND ${rec_inputs_tool} dbr-check-late ${rec_gen}/rec_game_program ${dbr_late_dir} ${game_files}
  DEPENDS ${rec_inputs_depends} ${game_sources}
  COMMENT "Moving the game's DBR checks after their accesses"
  VERBATIM)
add_library(rec_game_dbr_late_program STATIC ${dbr_late_sources})
target_include_directories(rec_game_dbr_late_program PRIVATE ${rec_repository})
rec_program_compile_like_pages(rec_game_dbr_late_program)
target_link_libraries(rec_game_dbr_late_program PUBLIC portavel_core rec_game_sound_program)
portavel_case_runner(case_runner_game_dbr_late PROGRAM rec_game_dbr_late_program
    OBJECTS $<TARGET_OBJECTS:rec_game_digest> $<TARGET_OBJECTS:rec_game_sound_program>)
portavel_case_suite(recompiler_game_dbr_cases RUNNER case_runner_game IMAGE ${game_image} CONTEXTS ${game_contexts}
    CASES ${game_image_dir}/game_dbr_steps.cases)
portavel_case_suite(recompiler_game_dbr_late_cases RUNNER case_runner_game_dbr_late IMAGE ${game_image}
    CONTEXTS ${game_contexts} EXPECT_FAILURES CASES ${game_image_dir}/game_dbr_steps.cases)

# A malformed line is reported by file and line, and the file's other cases
# still run; without an image the same file is not reported skipped.
set(malformed_cases ${rec_gen}/malformed.cases)
file(CONFIGURE OUTPUT ${malformed_cases} CONTENT "claim \"the reset entry\" case 00:8000/E\nclaim \"no key\" case 00:8000\n")
set(p ${PORTAVEL_TARGET_PATH_PREFIX})
add_test(NAME recompiler_game_cases_refused
         COMMAND case_runner_game --image ${p}${game_image} --contexts ${p}${game_contexts} ${p}${malformed_cases})
add_test(NAME recompiler_game_unimaged_refused COMMAND case_runner_game --skip "no image" ${p}${malformed_cases})
set_tests_properties(recompiler_game_cases_refused PROPERTIES PASS_REGULAR_EXPRESSION
    "REFUSED [^\n]*malformed.cases line 2: \"no key\": not a claim.*\"the reset entry\": passed.*1 passed, 0 failed, 1 refused")
set_tests_properties(recompiler_game_unimaged_refused PROPERTIES PASS_REGULAR_EXPRESSION
    "REFUSED [^\n]*malformed.cases line 2: .*not skipped: refused lines in the case files: 1")
if(PORTAVEL_TEST_ENVIRONMENT)
  set_tests_properties(recompiler_game_cases_refused recompiler_game_unimaged_refused PROPERTIES
      ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
endif()

# A run that raises an NMI steps its frames itself, as core_run_frame does:
# with a key it never reaches, the same run must end exactly as the core's
# own (the same WRAM, port, frames, dispatch steps and cycles), failing only
# for the key.
set(unreached_cases ${rec_gen}/nmi_unreached.cases)
set(unreached_expectations "  pad 5 0080 6 0000 8 0100
  expect wram 7E:0040 09 00 82 00 68 00 00 01 00 01 00 00 00 00 01 00
  expect port 3 81
  expect counter frames 12
  expect counter dispatches 161439
  expect counter cycles 579242
")
file(CONFIGURE OUTPUT ${unreached_cases} CONTENT "run \"by the core\" frames 12
${unreached_expectations}end
run \"stepped by the runner\" frames 12
  nmi at 00:8004/M8X8
${unreached_expectations}end
")
add_test(NAME recompiler_game_cases_nmi_unreached
         COMMAND case_runner_game --image ${p}${game_image} --contexts ${p}${game_contexts} ${p}${unreached_cases})
set_tests_properties(recompiler_game_cases_nmi_unreached PROPERTIES PASS_REGULAR_EXPRESSION
    "\"by the core\": passed\n[^\n]*\"stepped by the runner\": FAILED: expected an NMI at 00:8004/M8X8; found never reached 00:8004/M8X8\n")
if(PORTAVEL_TEST_ENVIRONMENT)
  set_tests_properties(recompiler_game_cases_nmi_unreached PROPERTIES ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
endif()

# The gating, with the game standing in for the user's image: the same case
# file registered as the acceptance suite is without an image, and a check
# that ctest reports that test skipped, not passed.
portavel_case_suite(recompiler_game_unimaged RUNNER case_runner_game
    SKIP "no image given (the game's stand-in for -DPORTAVEL_IMAGE)"
    FIGURES ${game_image_dir}/game.facts ${game_image_dir}/game.figures CASES ${game_image_dir}/game.cases)
add_test(NAME recompiler_case_suite_gating
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -R "^recompiler_game_unimaged_game$"
                 --output-on-failure)
set_tests_properties(recompiler_case_suite_gating PROPERTIES
    PASS_REGULAR_EXPRESSION "recompiler_game_unimaged_game [.]+[*]+Skipped"
    FAIL_REGULAR_EXPRESSION "recompiler_game_unimaged_game [.]+ +Passed")

# ----------------------------------------------------------------- a shape
# The NMI shape's program (recompiler_nmi_race_program_test builds it as the
# machine's own), with its own digest so that a run can power it on.
if(TARGET rec_nmi_race_program)
  add_library(rec_nmi_shape_digest OBJECT ${rec_repository}/generated/expected_digest_image.cpp)
  target_include_directories(rec_nmi_shape_digest PRIVATE ${rec_repository} ${PORTAVEL_TEST_IMAGE_DIR})
  target_compile_definitions(rec_nmi_shape_digest PRIVATE
      PORTAVEL_IMAGE_HEADER="recompiler_shape_nmi_stores_image.h"
      PORTAVEL_IMAGE_SHA256=recompiler_shape_nmi_stores_image_sha256)
  add_dependencies(rec_nmi_shape_digest portavel_test_images)
  portavel_case_runner(case_runner_nmi_shape PROGRAM rec_nmi_race_program portavel_empty_sound_program
      OBJECTS $<TARGET_OBJECTS:rec_nmi_shape_digest>)
  portavel_case_suite(recompiler_shape_cases RUNNER case_runner_nmi_shape IMAGE ${race_image}
      CONTEXTS ${race_dir}/nmi_stores.contexts CASES ${rec_tests_dir}/shapes/nmi_stores.cases)
endif()

# ----------------------------------------------------------------- a run that stops
# The NMI overrun program (tests/images/nmi_overrun.s): its handler outlasts
# a frame once, and the run must stop at the inner RTI.
set(overrun_image ${PORTAVEL_TEST_IMAGE_DIR}/nmi_overrun.sfc)
portavel_recompiled_program(rec_overrun_program IMAGE ${overrun_image}
    DATA ${game_image_dir}/nmi_overrun.facts ${game_image_dir}/nmi_overrun.figures
    SOUND portavel_empty_sound_program DEPENDS portavel_test_image_nmi_overrun STRICT)
portavel_case_runner(case_runner_overrun PROGRAM rec_overrun_program portavel_digest_nmi_overrun)
portavel_case_suite(recompiler_overrun_cases RUNNER case_runner_overrun IMAGE ${overrun_image}
    CONTEXTS ${rec_gen}/rec_overrun_program/contexts.txt CASES ${game_image_dir}/nmi_overrun.cases)
portavel_case_suite(recompiler_overrun_wrong_cases RUNNER case_runner_overrun IMAGE ${overrun_image}
    CONTEXTS ${rec_gen}/rec_overrun_program/contexts.txt EXPECT_FAILURES
    CASES ${game_image_dir}/nmi_overrun_wrong.cases)

# ----------------------------------------------------------------- the acceptance suite
set(PORTAVEL_PROGRAM_CASES_DIR ${PORTAVEL_PROGRAM_DATA_DIR}/cases CACHE PATH
    "Folder of the supported program's case files (*.cases)")
file(GLOB acceptance_cases CONFIGURE_DEPENDS ${PORTAVEL_PROGRAM_CASES_DIR}/*.cases)
list(SORT acceptance_cases)
file(GLOB acceptance_data CONFIGURE_DEPENDS ${PORTAVEL_PROGRAM_DATA_DIR}/*.txt)
list(SORT acceptance_data)
if(TARGET portavel_image_program)
  portavel_case_runner(case_runner_image PROGRAM portavel_image_program portavel_image_digest)
  portavel_case_suite(acceptance RUNNER case_runner_image IMAGE ${PORTAVEL_IMAGE}
      CONTEXTS ${rec_gen}/portavel_image_program/contexts.txt FIGURES ${acceptance_data} CASES ${acceptance_cases})
  set(acceptance_facts "")
  foreach(file ${program_data})
    list(APPEND acceptance_facts --facts ${PORTAVEL_TARGET_PATH_PREFIX}${file})
  endforeach()
  # Every figure that differs from the data fails it, each named.
  add_test(NAME acceptance_figures
           COMMAND portavel-recompile ${acceptance_facts} --image ${PORTAVEL_TARGET_PATH_PREFIX}${PORTAVEL_IMAGE}
                   --strict-figures --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/acceptance_figures.cpp)
else()
  set(no_image "no image given: configure with -DPORTAVEL_IMAGE=/path/to/image.sfc")
  portavel_case_suite(acceptance RUNNER case_runner_game SKIP "${no_image}" FIGURES ${acceptance_data}
      CASES ${acceptance_cases})
  add_test(NAME acceptance_figures COMMAND case_runner_game --skip "${no_image}")
  set_tests_properties(acceptance_figures PROPERTIES SKIP_RETURN_CODE 77)
endif()
if(PORTAVEL_TEST_ENVIRONMENT)
  set_tests_properties(acceptance_figures PROPERTIES ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
endif()
