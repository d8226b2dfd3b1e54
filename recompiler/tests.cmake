# The recompiler's tests. Each tests/recompiler/<unit>_test.cpp is a test
# executable made by the top-level glob; here they get the library, and the
# tests that run emitted code get that code, generated at build time.
if(rec_host_tools_only)
  return()
endif()

file(GLOB rec_test_sources CONFIGURE_DEPENDS ${rec_repository}/tests/recompiler/*_test.cpp)
foreach(test_source ${rec_test_sources})
  get_filename_component(test_unit ${test_source} NAME_WE)
  if(TARGET recompiler_${test_unit})
    target_link_libraries(recompiler_${test_unit} PRIVATE portavel_recompiler)
  endif()
endforeach()
