# The recompiler's tests. Each tests/recompiler/<unit>_test.cpp is a test
# executable made by the top-level glob; here they get the library, and the
# tests that run emitted code get that code, generated at build time into
# the build tree by the tool (never committed):
#   forms      tests/recompiler/forms.s (ca65) and forms.contexts, one unit
#              in the namespace `forms` (recompiler_forms_program_test);
#   coverage   every opcode in every mode (made by rec_test_inputs), one file
#              per page with the program's own tables
#              (recompiler_coverage_program_test);
#   vectors    one unit per processor test vector file, each in a namespace
#              of its own (recompiler_vectors_test).
# A cross build cannot run its own executables while it builds, so there the
# tool and rec_test_inputs are built for the build machine by an
# ExternalProject of this directory.
set(rec_tests_dir ${rec_repository}/tests/recompiler)
if(NOT rec_host_tools_only AND NOT CMAKE_CROSSCOMPILING)
  add_executable(rec_test_inputs ${rec_tests_dir}/rec_test_inputs.cpp ${rec_tests_dir}/rec_program_generator.cpp)
  target_link_libraries(rec_test_inputs PRIVATE portavel_recompiler portavel_json)
elseif(rec_host_tools_only)
  add_executable(rec_test_inputs ${rec_tests_dir}/rec_test_inputs.cpp ${rec_tests_dir}/rec_program_generator.cpp)
  target_link_libraries(rec_test_inputs PRIVATE portavel_recompiler)
endif()
if(rec_host_tools_only)
  return()
endif()

file(GLOB rec_test_sources CONFIGURE_DEPENDS ${rec_tests_dir}/*_test.cpp)
foreach(test_source ${rec_test_sources})
  get_filename_component(test_unit ${test_source} NAME_WE)
  if(TARGET recompiler_${test_unit})
    target_link_libraries(recompiler_${test_unit} PRIVATE portavel_recompiler)
  endif()
endforeach()

# The supported program's committed data, read where it lies.
if(TARGET recompiler_kestrova_data_test)
  target_compile_definitions(recompiler_kestrova_data_test PRIVATE
      PORTAVEL_KESTROVA_DATA_DIR="${PORTAVEL_TARGET_PATH_PREFIX}${rec_repository}/generated/kestrova")
endif()

# The figures' tests read the synthetic game's facts and figures.
if(TARGET recompiler_rec_figures_test)
  target_compile_definitions(recompiler_rec_figures_test PRIVATE
      REC_GAME_FACTS="${PORTAVEL_TARGET_PATH_PREFIX}${rec_repository}/tests/images/game.facts"
      REC_GAME_FIGURES="${PORTAVEL_TARGET_PATH_PREFIX}${rec_repository}/tests/images/game.figures")
endif()

# The emitted code is compiled like the program's own; it only needs the
# contract header (and the vector index its own header).
function(rec_program_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PRIVATE ${rec_repository} ${rec_tests_dir})
  target_compile_options(${name} PRIVATE -Werror)
  rec_program_compile_like_pages(${name})
  if(TARGET rec_host_tools)
    add_dependencies(${name} rec_host_tools)
  endif()
  # The cases call the core's services.
  target_link_libraries(${name} PUBLIC portavel_core)
endfunction()


# ----------------------------------------------------------------- shapes
# The whole-program analysis reads small programs, one shape each, assembled
# into images (recompiler_rec_analysis_test).
if(TARGET recompiler_rec_analysis_test)
  foreach(shape joins two_modes callers php_plp proven nmi_stores shared_routine enabling_store join_only
                exit_mode plp_main_line return_modes widths)
    portavel_add_test_image(recompiler_shape_${shape} ${rec_tests_dir}/shapes/${shape}.s)
  endforeach()
endif()

# The NMI shape recompiled through the analysis (the tool with --facts) as
# the machine's own program, run through the step loop
# (recompiler_nmi_race_program_test).
# The facts of a shape recompiled as the machine's own program: none.
set(shape_no_facts ${rec_gen}/no_facts.txt)
file(CONFIGURE OUTPUT ${shape_no_facts} CONTENT "# nothing the bytes cannot tell\n")
if(TARGET recompiler_nmi_race_program_test)
  set(race_image ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_shape_nmi_stores.sfc)
  set(race_dir ${rec_gen}/nmi_race)
  set(race_facts ${shape_no_facts})
  file(MAKE_DIRECTORY ${race_dir})
  set(race_sources ${race_dir}/scpu_page_0080.cpp ${race_dir}/scpu_program.cpp)
  add_custom_command(
    OUTPUT ${race_sources} ${race_dir}/nmi_stores.contexts
    COMMAND ${rec_tool} --facts ${race_facts} --image ${race_image} --output-dir ${race_dir}
            --contexts-out ${race_dir}/nmi_stores.contexts
    DEPENDS ${rec_tool_depends} ${race_image} ${race_facts}
    COMMENT "Analysing and recompiling the NMI shape"
    VERBATIM)
  rec_program_library(rec_nmi_race_program ${race_sources})
  target_link_libraries(recompiler_nmi_race_program_test PRIVATE rec_nmi_race_program)
  # The test also reads the emitted text: the four RTI cases share one set.
  target_compile_definitions(recompiler_nmi_race_program_test PRIVATE
      REC_RACE_DIR="${PORTAVEL_TARGET_PATH_PREFIX}${race_dir}")
  set(rec_tool_tests "")
  # The tool's report on the same image.
  add_test(NAME recompiler_tool_analyses
           COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                   --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_analysed.cpp)
  set_tests_properties(recompiler_tool_analyses PROPERTIES
      PASS_REGULAR_EXPRESSION "contexts 23 \\(M16X16 1, M16X8 1, M8X16 1, M8X8 18, E 2\\).*pages 1.*NMI return set 13 \\(the mend adds 2\\).*NMI return set per call 9 ")
  # The expected figures: the same shape's, once as they are (the tool
  # emits) and once with one page's count wrong (the tool refuses it).
  set(figures_good ${rec_gen}/nmi_stores_figures.txt)
  set(figures_bad ${rec_gen}/nmi_stores_figures_bad.txt)
  file(CONFIGURE OUTPUT ${figures_good} CONTENT "contexts 23\nmode M8X8 18\nmode E 2\npages 1\npage 00:80 23\nnmi-set 13\nnmi-mended 2\nnmi-rule-set 11\n")
  file(CONFIGURE OUTPUT ${figures_bad} CONTENT "contexts 23\nmode M8X8 18\nmode E 2\npages 1\npage 00:80 22\nnmi-set 13\nnmi-mended 2\n")
  add_test(NAME recompiler_tool_figures_agree
           COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                   --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --figures ${PORTAVEL_TARGET_PATH_PREFIX}${figures_good}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_figures.cpp)
  add_test(NAME recompiler_tool_figures_differ
           COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                   --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --figures ${PORTAVEL_TARGET_PATH_PREFIX}${figures_bad}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_figures_bad.cpp)
  set_tests_properties(recompiler_tool_figures_differ PROPERTIES WILL_FAIL ON)
  # Its reason, when the refusal is read back as a pass.
  add_test(NAME recompiler_tool_figures_differ_reason
           COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                   --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --figures ${PORTAVEL_TARGET_PATH_PREFIX}${figures_bad}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_figures_bad.cpp)
  set_tests_properties(recompiler_tool_figures_differ_reason PROPERTIES
      PASS_REGULAR_EXPRESSION "the image is not the program of these figures \\(another release, or a modified or damaged dump\\): 1 page of 1 differs, the first at page 00:80: 23 contexts, expected 22; make a fresh, unmodified dump of the supported release and build again\nportavel-recompile: every figure that differs is in .*tool_figures_bad.cpp.report")
  # A figure other than the pages' that differs is reported and the image is
  # built; the report holds it and the stated figure.
  set(figures_two ${rec_gen}/nmi_stores_figures_two.txt)
  file(CONFIGURE OUTPUT ${figures_two} CONTENT "page 00:80 23\nrange 00:80\nreturns RTS 3 RTI 3\n\
stated flag PLAN_BRANCH 1 -- a figure recorded, not compared\n")
  add_test(NAME recompiler_tool_figures_report
           COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                   --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --figures ${PORTAVEL_TARGET_PATH_PREFIX}${figures_two}
                   --report ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/nmi_stores_figures_two.report
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_figures_two.cpp)
  set_tests_properties(recompiler_tool_figures_report PROPERTIES
      PASS_REGULAR_EXPRESSION "built from the image's own analysis; 1 of the program's 2 figures differs from it \\(the report is .*nmi_stores_figures_two.report\\):\n  page 00:80 returns: expected RTS 3 RTL 0 RTI 3, found RTS 3 RTL 0 RTI 4  \\(.*line 3\\)\nportavel-recompile: the program runs what the analysis proved and stops fail-closed")
  # The report itself, read back: the difference and the stated figure.
  add_test(NAME recompiler_tool_figures_report_file
           COMMAND ${CMAKE_COMMAND} -DREPORT=${rec_gen}/nmi_stores_figures_two.report
                   -P ${rec_tests_dir}/print_file.cmake)
  set_tests_properties(recompiler_tool_figures_report_file PROPERTIES
      DEPENDS recompiler_tool_figures_report
      PASS_REGULAR_EXPRESSION "1 difference.*page 00:80 returns: .*page 00:80 flag PLAN_BRANCH: stated 1, found 0, not compared: a figure recorded, not compared")
  # The judgement as a table (a semicolon of the texts is matched as "."):
  # the name, the figures (the shape's own page
  # line, good or wrong, after the pages the shape lacks, listed with no
  # contexts so that a program of many pages is judged), whether the figures
  # are strict, and what the tool must say. One page of 129 that differs is
  # a slip (reported, built); one of 1 is another program; strict refuses
  # any difference.
  set(many_pages "")
  foreach(page RANGE 129 255)
    math(EXPR page_hex "${page}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING ${page_hex} 2 -1 page_hex)
    string(TOUPPER ${page_hex} page_hex)
    string(APPEND many_pages "page 10:${page_hex} 0\n")
  endforeach()
  file(CONFIGURE OUTPUT ${rec_gen}/judged_slip.txt CONTENT "${many_pages}page 10:80 0\npage 00:80 22\n")
  file(CONFIGURE OUTPUT ${rec_gen}/judged_unlisted.txt CONTENT "${many_pages}page 10:80 0\n")
  file(CONFIGURE OUTPUT ${rec_gen}/judged_other.txt CONTENT "${many_pages}page 10:80 3\npage 00:80 22\n")
  file(CONFIGURE OUTPUT ${rec_gen}/judged_fact.txt CONTENT "${many_pages}page 10:80 0\npage 00:80 23\nbranch 00:9000/M8X8 taken\n")
  file(CONFIGURE OUTPUT ${rec_gen}/judged_figure.txt CONTENT "${many_pages}page 10:80 0\npage 00:80 23\nrange 00:80\nbranches 9\n")
  set(rec_judged_cases
      "one_page_of_many_is_a_slip|slip||built from the image's own analysis. 1 of the program's 129 figures differs from it .*\n  page 00:80 contexts: expected 22, found 23"
      "a_page_found_but_not_listed_is_a_slip|unlisted||1 of the program's 128 figures differs .*\n  page 00:80 contexts: expected 0, found 23  \\(no page line lists it\\)"
      "two_pages_of_many_are_another_program|other||the image is not the program of these figures .*: 2 pages of 129 differ, the first at page 00:80: 23 contexts, expected 22 \\(then 10:80\\)"
      "a_fact_about_nothing|fact||1 of the program's 129 figures differs .*\n  program fact: expected a fact about what the analysis reaches, found the proven branch 00:9000/M8X8 is not a conditional branch the analysis reaches"
      "a_figure_differs|figure||1 of the program's 130 figures differs .*\n  page 00:80 branches: expected 9, found"
      "strict_refuses_a_slip|slip|--strict-figures|the figures differ at page 00:80: 23 contexts, expected 22\nportavel-recompile: 1 figure differs. the report is"
      "strict_refuses_a_figure|figure|--strict-figures|the figures differ at page 00:80 branches: .*, expected 9")
  foreach(judged_case ${rec_judged_cases})
    string(REPLACE "|" ";" judged_case "${judged_case}")
    list(GET judged_case 0 case_name)
    list(GET judged_case 1 case_figures)
    list(GET judged_case 2 case_strict)
    list(GET judged_case 3 case_says)
    add_test(NAME recompiler_tool_judges_${case_name}
             COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts}
                     --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                     --figures ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/judged_${case_figures}.txt ${case_strict}
                     --output-dir ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/judged_${case_name})
    set_tests_properties(recompiler_tool_judges_${case_name} PROPERTIES PASS_REGULAR_EXPRESSION "${case_says}")
    file(MAKE_DIRECTORY ${rec_gen}/judged_${case_name})
    list(APPEND rec_tool_tests recompiler_tool_judges_${case_name})
  endforeach()
  # What a slip leaves the build: a file for every page listed (one the image
  # lacks has no function) and the functions of a page not listed beside the
  # tables, so that the listed files are the whole program.
  add_test(NAME recompiler_tool_judges_files
           COMMAND ${CMAKE_COMMAND} -DDIR=${rec_gen}/judged_a_page_found_but_not_listed_is_a_slip
                   -P ${rec_tests_dir}/judged_files.cmake)
  set_tests_properties(recompiler_tool_judges_files PROPERTIES
      DEPENDS recompiler_tool_judges_a_page_found_but_not_listed_is_a_slip
      PASS_REGULAR_EXPRESSION "files 129: 128 pages listed with no function, the tables with scpu_page_0080")
  # The program's data in several files, read together as one text, as a
  # table of cases: the name, the data options after the shape's own (empty)
  # facts with "+" for a separator, and the refusal expected (none: the
  # tool agrees and emits). The files are the shape's figures cut up.
  set(data ${rec_gen}/data)
  file(CONFIGURE OUTPUT ${data}_part.txt CONTENT "page 00:80 23\nmode M8X8 18\n")
  file(CONFIGURE OUTPUT ${data}_totals.txt CONTENT "contexts 23\nmode M8X8 18\nnmi-set 13\n")
  file(CONFIGURE OUTPUT ${data}_whole.txt CONTENT "# a part's file: facts and figures\npage 00:80 23\n\
page-modes 00:80 E 2 M16X16 1 M16X8 1 M8X16 1 M8X8 18\ncontexts 23\n")
  file(CONFIGURE OUTPUT ${data}_page_again.txt CONTENT "page 00:80 23\n")
  file(CONFIGURE OUTPUT ${data}_mode_other.txt CONTENT "mode M8X8 17\n")
  file(CONFIGURE OUTPUT ${data}_modes_wrong.txt CONTENT "page-modes 00:80 E 2 M16X16 1 M16X8 1 M8X16 1 M8X8 17\n")
  file(CONFIGURE OUTPUT ${data}_branch.txt CONTENT "branch 00:8002/M8X8 taken\n")
  set(rec_data_cases
      "several_figures_files|--figures+part+--figures+totals|"
      "one_file_for_facts_and_figures|--facts+whole|"
      "a_page_in_two_files|--figures+part+--figures+page_again|page_again.txt line 1: page 00:80 is given twice \\(also at .*data_part.txt line 1\\)"
      "a_total_with_two_values|--figures+totals+--figures+mode_other|mode_other.txt line 1: mode M8X8 is given again with 17 \\(18 at .*data_totals.txt line 2\\)"
      "a_fact_in_two_files|--facts+branch+--facts+branch|branch.txt line 1: 00:8002/M8X8 is given twice"
      "the_modes_of_a_page_differ|--figures+modes_wrong|1 page differs, the first at page 00:80 in mode M8X8: 18 contexts, expected 17")
  # The supported program's own data refuses another image (here the NMI
  # shape) before anything is written.
  file(GLOB kestrova_data ${rec_repository}/generated/kestrova/*.txt)
  set(kestrova_arguments "")
  foreach(file ${kestrova_data})
    list(APPEND kestrova_arguments --facts ${PORTAVEL_TARGET_PATH_PREFIX}${file})
  endforeach()
  # ... and a file of noise, the wrong file a user may give, in one line.
  set(noise_image ${rec_gen}/noise.sfc)
  add_custom_command(
    OUTPUT ${noise_image}
    COMMAND ${rec_inputs_tool} noise ${noise_image}
    DEPENDS ${rec_inputs_depends}
    COMMENT "Writing an image of noise"
    VERBATIM)
  add_custom_target(rec_noise_image ALL DEPENDS ${noise_image})
  add_test(NAME recompiler_tool_refuses_noise
           COMMAND portavel-recompile ${kestrova_arguments} --image ${PORTAVEL_TARGET_PATH_PREFIX}${noise_image}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_noise.cpp)
  set_tests_properties(recompiler_tool_refuses_noise PROPERTIES
      PASS_REGULAR_EXPRESSION "^portavel-recompile: the image is not the program of these figures \\(another release, or a modified or damaged dump\\): its analysis cannot finish: [^\n]*. make a fresh, unmodified dump of the supported release and build again\nportavel-recompile: the report of this refusal is [^\n]*tool_noise.cpp.report\n$")
  list(APPEND rec_tool_tests recompiler_tool_refuses_noise)
  # Every refusal of an image as run.sh shows it, a line and its report,
  # and the tools given what is not an image file or not text (a native
  # shell test: it makes a FIFO and reads the tools' messages).
  find_program(rec_bash bash)
  if(rec_bash AND NOT CMAKE_CROSSCOMPILING AND NOT PORTAVEL_SANITIZE AND NOT PORTAVEL_FUZZ)
    add_test(NAME scripts_image_refusal_test
             COMMAND ${rec_bash} ${rec_repository}/tests/scripts/image_refusal_test.sh $<TARGET_FILE:portavel-recompile>
                     $<TARGET_FILE:portavel_ssmp> ${rec_repository}/generated/kestrova
                     ${PORTAVEL_TEST_IMAGE_DIR}/game.sfc ${noise_image} ${rec_gen}/image_refusal)
  endif()
  # In the build for such an image, the sound program's generator waits for
  # the S-CPU program's check (a configure of the whole project, so once: in
  # the plain native build).
  if(NOT CMAKE_CROSSCOMPILING AND NOT PORTAVEL_SANITIZE AND NOT PORTAVEL_FUZZ)
    add_test(NAME recompiler_image_check_comes_first
             COMMAND ${CMAKE_COMMAND} -DSOURCE=${rec_repository} -DBUILD=${rec_gen}/noise_build
                     -DIMAGE=${noise_image} -DNINJA=${CMAKE_MAKE_PROGRAM}
                     -P ${rec_tests_dir}/image_check_first.cmake)
    set_tests_properties(recompiler_image_check_comes_first PROPERTIES
        PASS_REGULAR_EXPRESSION "generated/sound_program.cpp:\n  input: CUSTOM_COMMAND\n(    [^\n]*\n)*    recompiler/generated/portavel_image_program/contexts.txt\n")
  endif()
  add_test(NAME recompiler_tool_refuses_another_image
           COMMAND portavel-recompile ${kestrova_arguments} --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                   --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_another_image.cpp)
  set_tests_properties(recompiler_tool_refuses_another_image PROPERTIES
      PASS_REGULAR_EXPRESSION "the image is not the program of these figures \\(another release, or a modified or damaged dump\\): .*; make a fresh, unmodified dump of the supported release and build again")
  list(APPEND rec_tool_tests recompiler_tool_refuses_another_image recompiler_tool_analyses recompiler_tool_figures_agree recompiler_tool_figures_differ
      recompiler_tool_figures_differ_reason recompiler_tool_figures_report)
  foreach(data_case ${rec_data_cases})
    string(REPLACE "|" ";" data_case "${data_case}")
    list(GET data_case 0 case_name)
    list(GET data_case 1 case_options)
    list(GET data_case 2 case_reason)
    string(REPLACE "+" ";" case_options "${case_options}")
    set(case_arguments)
    foreach(word ${case_options})
      if(word MATCHES "^--")
        list(APPEND case_arguments ${word})
      else()
        list(APPEND case_arguments ${PORTAVEL_TARGET_PATH_PREFIX}${data}_${word}.txt)
      endif()
    endforeach()
    add_test(NAME recompiler_tool_data_${case_name}
             COMMAND portavel-recompile --facts ${PORTAVEL_TARGET_PATH_PREFIX}${race_facts} ${case_arguments}
                     --image ${PORTAVEL_TARGET_PATH_PREFIX}${race_image}
                     --output ${PORTAVEL_TARGET_PATH_PREFIX}${rec_gen}/tool_data_${case_name}.cpp)
    if(case_reason)
      set_tests_properties(recompiler_tool_data_${case_name} PROPERTIES PASS_REGULAR_EXPRESSION "${case_reason}")
    endif()
    list(APPEND rec_tool_tests recompiler_tool_data_${case_name})
  endforeach()
  if(PORTAVEL_TEST_ENVIRONMENT)
    set_tests_properties(${rec_tool_tests} PROPERTIES ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
  endif()
endif()

# ----------------------------------------------------------------- forms
if(TARGET recompiler_forms_program_test)
  portavel_add_test_image(recompiler_forms ${rec_tests_dir}/forms.s)
  set(forms_image ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_forms.sfc)
  add_custom_command(
    OUTPUT ${rec_gen}/forms_program.cpp
    COMMAND ${rec_tool} --contexts ${rec_tests_dir}/forms.contexts --image ${forms_image}
            --output ${rec_gen}/forms_program.cpp --namespace forms
    DEPENDS ${rec_tool_depends} ${rec_tests_dir}/forms.contexts ${forms_image}
    COMMENT "Recompiling the instruction forms"
    VERBATIM)
  rec_program_library(rec_forms_program ${rec_gen}/forms_program.cpp)
  target_link_libraries(recompiler_forms_program_test PRIVATE rec_forms_program)
endif()

# ----------------------------------------------------------------- coverage
if(TARGET recompiler_coverage_program_test)
  set(coverage_image ${rec_gen}/coverage.sfc)
  set(coverage_contexts ${rec_gen}/coverage.contexts)
  add_custom_command(
    OUTPUT ${coverage_image} ${coverage_contexts}
    COMMAND ${rec_inputs_tool} coverage ${coverage_image} ${coverage_contexts}
    DEPENDS ${rec_inputs_depends}
    COMMENT "Writing the coverage image"
    VERBATIM)
  # 165 opcodes in four-byte slots from $01:8000 fill pages $01:80-$01:82.
  set(coverage_dir ${rec_gen}/coverage)
  file(MAKE_DIRECTORY ${coverage_dir})
  set(coverage_sources ${coverage_dir}/scpu_page_0180.cpp ${coverage_dir}/scpu_page_0181.cpp
      ${coverage_dir}/scpu_page_0182.cpp ${coverage_dir}/scpu_program.cpp)
  add_custom_command(
    OUTPUT ${coverage_sources}
    COMMAND ${rec_tool} --contexts ${coverage_contexts} --image ${coverage_image} --output-dir ${coverage_dir}
    DEPENDS ${rec_tool_depends} ${coverage_image} ${coverage_contexts}
    COMMENT "Recompiling every opcode in every mode"
    VERBATIM)
  rec_program_library(rec_coverage_program ${coverage_sources})
  target_link_libraries(recompiler_coverage_program_test PRIVATE rec_coverage_program)
  target_compile_definitions(recompiler_coverage_program_test PRIVATE
      REC_COVERAGE_IMAGE="${PORTAVEL_TARGET_PATH_PREFIX}${coverage_image}")
endif()

# ----------------------------------------------------------------- vectors
# PORTAVEL_VECTORS_PER_FILE limits the vectors taken from each file.
set(PORTAVEL_VECTORS_PER_FILE 500 CACHE STRING "Processor test vectors recompiled per vector file")
if(TARGET recompiler_vectors_test)
  set(vector_dir ${PORTAVEL_ORACLE_DIR}/65816)
  file(GLOB vector_files RELATIVE ${vector_dir} CONFIGURE_DEPENDS ${vector_dir}/*.json)
  list(SORT vector_files)
  set(vector_inputs "")
  set(vector_sources ${rec_gen}/vectors_index.cpp)
  set(vector_paths "")
  foreach(file ${vector_files})
    string(REPLACE ".json" "" name ${file})
    string(REPLACE "." "_" name ${name})
    list(APPEND vector_inputs ${rec_gen}/vectors_${name}.listing ${rec_gen}/vectors_${name}.contexts)
    list(APPEND vector_paths ${vector_dir}/${file})
  endforeach()
  if(vector_files)
    add_custom_command(
      OUTPUT ${vector_inputs} ${rec_gen}/vectors_index.cpp
      COMMAND ${rec_inputs_tool} vectors ${vector_dir} ${rec_gen} ${PORTAVEL_VECTORS_PER_FILE} ${vector_files}
      DEPENDS ${rec_inputs_depends} ${vector_paths}
      COMMENT "Reading the processor test vectors"
      VERBATIM)
    foreach(file ${vector_files})
      string(REPLACE ".json" "" name ${file})
      string(REPLACE "." "_" name ${name})
      set(source ${rec_gen}/vectors_${name}.cpp)
      add_custom_command(
        OUTPUT ${source}
        COMMAND ${rec_tool} --contexts ${rec_gen}/vectors_${name}.contexts
                --listing ${rec_gen}/vectors_${name}.listing --output ${source} --namespace vectors_${name}
        DEPENDS ${rec_tool_depends} ${rec_gen}/vectors_${name}.contexts ${rec_gen}/vectors_${name}.listing
        COMMENT "Recompiling the vectors of ${file}"
        VERBATIM)
      list(APPEND vector_sources ${source})
    endforeach()
  else()
    # Only a note: the test itself is reported skipped with the reason, and a
    # build of the program alone (scripts/run.sh) has nothing to do with it.
    message(STATUS "No processor test vectors in ${vector_dir}: recompiler_vectors_test checks nothing")
    file(CONFIGURE OUTPUT ${rec_gen}/vectors_index.cpp CONTENT
         "#include \"vector_groups.h\"\nextern const VectorGroup vector_groups[] = {{}};\n\
extern const uint32_t vector_group_count = 0;\n")
  endif()
  rec_program_library(rec_vector_programs ${vector_sources})
  # Thousands of one-case page functions: unoptimised and uninstrumented they
  # build three to five times faster. The forms and coverage programs, which
  # hold every emitted construct, are built as the program is (and under the
  # sanitizers in that configuration).
  target_compile_options(rec_vector_programs PRIVATE -O0 -g0)
  if(PORTAVEL_SANITIZE)
    target_compile_options(rec_vector_programs PRIVATE -fno-sanitize=all)
  endif()
  target_link_libraries(recompiler_vectors_test PRIVATE rec_vector_programs)
endif()

# ----------------------------------------------------------------- the tool itself
# The tool as a user runs it (the Windows one under Wine): it recompiles the
# forms image, and it refuses an opcode outside the set by address and byte.
if(TARGET rec_forms_program)
  set(tool_prefix ${PORTAVEL_TARGET_PATH_PREFIX})
  set(refused_contexts ${rec_gen}/refused.contexts)
  file(CONFIGURE OUTPUT ${refused_contexts} CONTENT "00:8079/M8X8\n")
  add_test(NAME recompiler_tool_recompiles
           COMMAND portavel-recompile --contexts ${tool_prefix}${rec_tests_dir}/forms.contexts
                   --image ${tool_prefix}${forms_image} --output ${tool_prefix}${rec_gen}/tool_forms.cpp)
  add_test(NAME recompiler_tool_refuses_an_opcode
           COMMAND portavel-recompile --contexts ${tool_prefix}${refused_contexts}
                   --image ${tool_prefix}${forms_image} --output ${tool_prefix}${rec_gen}/tool_refused.cpp)
  set_tests_properties(recompiler_tool_refuses_an_opcode PROPERTIES
      PASS_REGULAR_EXPRESSION "\\$00:8079: opcode \\$00 is outside the instruction set")
  if(PORTAVEL_TEST_ENVIRONMENT)
    set_tests_properties(recompiler_tool_recompiles recompiler_tool_refuses_an_opcode PROPERTIES
        ENVIRONMENT "${PORTAVEL_TEST_ENVIRONMENT}")
  endif()
endif()

# ----------------------------------------------------------------- the game
# The synthetic game (tests/images/game.s) recompiled through the analysis
# with its facts and hand-counted figures, and its sound program generated
# from the same image, the way the program is built from the user's image
# (recompiler_game_program_test, benchmark_game_bench). The digest and
# sound program objects come before the libraries, so they are the ones a
# test links, not the power_on image's digest and the empty sound program.
set(game_image_dir ${rec_repository}/tests/images)
set(game_image ${PORTAVEL_TEST_IMAGE_DIR}/game.sfc)
set(game_sound_cpp ${rec_gen}/game_sound_program.cpp)
add_custom_command(
  OUTPUT ${game_sound_cpp}
  COMMAND ${portavel_build_tool_prefix} $<TARGET_FILE:portavel_ssmp>
          --image ${game_image} --out ${game_sound_cpp} --no-figures
  DEPENDS portavel_ssmp ${game_image} portavel_test_image_game
  COMMENT "Generating the game's sound program"
  VERBATIM)
add_library(rec_game_sound_program OBJECT ${game_sound_cpp})
target_include_directories(rec_game_sound_program PRIVATE ${rec_repository})
portavel_recompiled_program(rec_game_program IMAGE ${game_image}
    DATA ${game_image_dir}/game.facts ${game_image_dir}/game.figures
    SOUND rec_game_sound_program DEPENDS portavel_test_image_game STRICT)
add_library(rec_game_digest OBJECT ${rec_repository}/generated/expected_digest_image.cpp)
target_include_directories(rec_game_digest PRIVATE ${rec_repository} ${PORTAVEL_TEST_IMAGE_DIR})
target_compile_definitions(rec_game_digest PRIVATE PORTAVEL_IMAGE_HEADER="game_image.h"
                           PORTAVEL_IMAGE_SHA256=game_image_sha256)
add_dependencies(rec_game_digest portavel_test_image_game)
if(TARGET recompiler_game_program_test)
  target_sources(recompiler_game_program_test PRIVATE $<TARGET_OBJECTS:rec_game_digest>
                 $<TARGET_OBJECTS:rec_game_sound_program>)
  target_link_libraries(recompiler_game_program_test PRIVATE rec_game_program)
endif()
# The fingerprint of the machine's results runs the same game
# (recompiler_fingerprint_program_test).
if(TARGET recompiler_fingerprint_program_test)
  target_sources(recompiler_fingerprint_program_test PRIVATE $<TARGET_OBJECTS:rec_game_digest>
                 $<TARGET_OBJECTS:rec_game_sound_program>)
  target_link_libraries(recompiler_fingerprint_program_test PRIVATE rec_game_program)
endif()
# Spins passed at once against their steps run the same game
# (recompiler_spin_program_test).
if(TARGET recompiler_spin_program_test)
  target_sources(recompiler_spin_program_test PRIVATE $<TARGET_OBJECTS:rec_game_digest>
                 $<TARGET_OBJECTS:rec_game_sound_program>)
  target_link_libraries(recompiler_spin_program_test PRIVATE rec_game_program)
endif()
# Waits of every kind entered every way (shapes/spin_entries.s), recompiled as the
# machine's own program like the NMI shape (recompiler_spin_entry_program_test).
if(TARGET recompiler_spin_entry_program_test)
  portavel_add_test_image(recompiler_shape_spin_entries ${rec_tests_dir}/shapes/spin_entries.s)
  set(spin_dir ${rec_gen}/spin_entries)
  set(spin_facts ${shape_no_facts})
  file(MAKE_DIRECTORY ${spin_dir})
  set(spin_sources ${spin_dir}/scpu_program.cpp)
  add_custom_command(
    OUTPUT ${spin_sources}
    COMMAND ${rec_tool} --facts ${spin_facts} --image ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_shape_spin_entries.sfc
            --output ${spin_dir}/scpu_program.cpp
    DEPENDS ${rec_tool_depends} ${PORTAVEL_TEST_IMAGE_DIR}/recompiler_shape_spin_entries.sfc ${spin_facts}
    COMMENT "Analysing and recompiling the spin-entries shape"
    VERBATIM)
  rec_program_library(rec_spin_entry_program ${spin_sources})
  target_link_libraries(recompiler_spin_entry_program_test PRIVATE rec_spin_entry_program)
endif()
# The APU's catch-up against a callback at every tick runs the same game
# (recompiler_apu_catch_up_program_test).
if(TARGET recompiler_apu_catch_up_program_test)
  target_sources(recompiler_apu_catch_up_program_test PRIVATE $<TARGET_OBJECTS:rec_game_digest>
                 $<TARGET_OBJECTS:rec_game_sound_program>)
  target_link_libraries(recompiler_apu_catch_up_program_test PRIVATE rec_game_program)
endif()
