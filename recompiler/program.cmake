# The S-CPU program recompiled from an image at build time: the tool
# portavel-recompile (built for the build machine by an ExternalProject in a
# cross build, which cannot run its own executables while it builds) and
#
#   portavel_recompiled_program(<target> IMAGE <image> DATA <files...>
#       SOUND <sound program library> [DEPENDS <targets...>] [STRICT])
#
# which analyses <image> with the program's data (its facts and expected
# figures, in any number of files read as one text), refuses it when it is
# another program (its pages of code differ beyond a slip), reports every
# other figure that differs (in <build>/recompiler/generated/<target>/
# figures.report, whose path the tool names), or with STRICT refuses on any
# difference, and compiles the page functions and tables into the static
# library <target>, linked with the given sound program. The target
# <target>_check is the analysis and its judgement alone, before any of the
# program is compiled. The figures name every page (`page BB:PP N`), and so
# the files the tool writes; a program without page lines cannot be built
# this way.
# Included by recompiler/CMakeLists.txt; nothing here in the project of the
# build-time host tools.
if(rec_host_tools_only)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(rec_host_dir ${CMAKE_BINARY_DIR}/recompiler-host)
  set(rec_host_args -DCMAKE_BUILD_TYPE=Release)
  if(PORTAVEL_CCACHE)
    list(APPEND rec_host_args -DCMAKE_CXX_COMPILER_LAUNCHER=${PORTAVEL_CCACHE})
  endif()
  ExternalProject_Add(rec_host_tools
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    BINARY_DIR ${rec_host_dir}
    CMAKE_ARGS ${rec_host_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${rec_host_dir} --target portavel-recompile rec_test_inputs
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${rec_host_dir}/portavel-recompile ${rec_host_dir}/rec_test_inputs)
  set(rec_tool ${rec_host_dir}/portavel-recompile)
  set(rec_inputs_tool ${rec_host_dir}/rec_test_inputs)
  set(rec_tool_depends ${rec_tool} rec_host_tools)
  set(rec_inputs_depends ${rec_inputs_tool} rec_host_tools)
else()
  set(rec_tool $<TARGET_FILE:portavel-recompile>)
  set(rec_inputs_tool $<TARGET_FILE:rec_test_inputs>)
  set(rec_tool_depends portavel-recompile)
  set(rec_inputs_depends rec_test_inputs)
endif()

set(rec_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${rec_gen})

# The pages named by the `page BB:PP N` lines of figure files, as the
# upper-case BBPP of the file names the tool writes.
function(rec_figure_pages out_var)
  set(pages "")
  foreach(file ${ARGN})
    file(STRINGS ${file} lines REGEX "^[ \t]*page[ \t]+[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f][ \t]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*page[ \t]+([0-9A-Fa-f][0-9A-Fa-f]):([0-9A-Fa-f][0-9A-Fa-f]).*" "\\1\\2"
             page "${line}")
      string(TOUPPER ${page} page)
      list(APPEND pages ${page})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES pages)
  set(${out_var} ${pages} PARENT_SCOPE)
endfunction()

# The emitted program is the bulk of a first build from an image (some
# 70,000 cases on 670 pages for the supported program), and its cases spend
# their time in the core's services, which keep the build's own level. At
# -O1, sixteen pages a translation unit, the pages of a program that size
# compile in under a third of the processor time of the build's level one
# page a unit, and the synthetic game runs 0.7 % more instructions a frame
# (benchmarks/build_cost.sh measures the build). Debug and size builds keep
# their own level.
set(PORTAVEL_PROGRAM_PAGES_PER_UNIT 16 CACHE STRING
    "Pages of the recompiled S-CPU program compiled in one translation unit")
function(rec_program_compile_like_pages target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
endfunction()

function(portavel_recompiled_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "IMAGE;SOUND" "DATA;DEPENDS")
  if(NOT arg_IMAGE OR NOT arg_DATA OR NOT arg_SOUND)
    message(FATAL_ERROR "portavel_recompiled_program(${target}) needs IMAGE, DATA and SOUND")
  endif()
  rec_figure_pages(pages ${arg_DATA})
  if(NOT pages)
    message(FATAL_ERROR "portavel_recompiled_program(${target}): the figures name no page")
  endif()
  set(dir ${rec_gen}/${target})
  file(MAKE_DIRECTORY ${dir})
  set(sources ${dir}/scpu_program.cpp)
  foreach(page ${pages})
    list(APPEND sources ${dir}/scpu_page_${page}.cpp)
  endforeach()
  set(inputs "")
  foreach(file ${arg_DATA})
    list(APPEND inputs --facts ${file})
  endforeach()
  if(arg_STRICT)
    list(APPEND inputs --strict-figures)
  endif()
  # Every figure that differs goes to the report, in the build tree.
  set(report ${dir}/figures.report)
  add_custom_command(
    OUTPUT ${sources} ${dir}/contexts.txt
    COMMAND ${rec_tool} ${inputs} --image ${arg_IMAGE} --output-dir ${dir} --contexts-out ${dir}/contexts.txt
            --report ${report}
    DEPENDS ${rec_tool_depends} ${arg_IMAGE} ${arg_DATA} ${arg_DEPENDS}
    COMMENT "Analysing the S-CPU program of ${arg_IMAGE} and checking it against its figures (report: ${report})"
    VERBATIM)
  add_custom_target(${target}_check DEPENDS ${dir}/contexts.txt)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PRIVATE ${rec_repository})
  target_compile_options(${target} PRIVATE -Werror)
  rec_program_compile_like_pages(${target})
  # Several pages a translation unit; the tables alone.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                        UNITY_BUILD_BATCH_SIZE ${PORTAVEL_PROGRAM_PAGES_PER_UNIT})
  set_source_files_properties(${dir}/scpu_program.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(TARGET rec_host_tools)
    add_dependencies(${target} rec_host_tools)
  endif()
  # The cases call the core's services; the program brings its sound program.
  target_link_libraries(${target} PUBLIC portavel_core ${arg_SOUND})
endfunction()

# ------------------------------------------------------------ the user's image
# With PORTAVEL_IMAGE (recompiler/ssmp.cmake) the program is recompiled from
# that image with the supported program's facts and figures, and the build
# expects that image's digest: portavel_image_program and
# portavel_image_digest. Without it they do not exist and the program links
# the empty program and the build without an image.
set(PORTAVEL_PROGRAM_DATA_DIR ${rec_repository}/generated/kestrova CACHE PATH
    "Folder of the supported program's facts and expected figures (*.txt)")
if(PORTAVEL_IMAGE)
  file(GLOB program_data CONFIGURE_DEPENDS ${PORTAVEL_PROGRAM_DATA_DIR}/*.txt)
  list(SORT program_data)
  set(strict "")
  if(PORTAVEL_STRICT_FIGURES)
    set(strict STRICT)
  endif()
  portavel_recompiled_program(portavel_image_program IMAGE ${PORTAVEL_IMAGE}
      DATA ${program_data} SOUND portavel_sound_program ${strict})

  set(image_header_dir ${CMAKE_BINARY_DIR}/generated/image)
  file(MAKE_DIRECTORY ${image_header_dir})
  add_custom_command(
    OUTPUT ${image_header_dir}/user_image.h
    COMMAND ${CMAKE_COMMAND} -DNAME=user -DIMAGE=${PORTAVEL_IMAGE} -DHEADER=${image_header_dir}/user_image.h
            -DPATH_PREFIX=${PORTAVEL_TARGET_PATH_PREFIX} -P ${rec_repository}/cmake/WriteImageHeader.cmake
    DEPENDS ${PORTAVEL_IMAGE} ${rec_repository}/cmake/WriteImageHeader.cmake
    COMMENT "Taking the expected digest from ${PORTAVEL_IMAGE}"
    VERBATIM)
  add_custom_target(portavel_image_header DEPENDS ${image_header_dir}/user_image.h)
  add_library(portavel_image_digest STATIC ${rec_repository}/generated/expected_digest_image.cpp)
  target_include_directories(portavel_image_digest PRIVATE ${rec_repository} ${image_header_dir})
  target_compile_definitions(portavel_image_digest PRIVATE
      PORTAVEL_IMAGE_HEADER="user_image.h" PORTAVEL_IMAGE_SHA256=user_image_sha256)
  add_dependencies(portavel_image_digest portavel_image_header)
endif()
