include(GoogleTest)

# kv_add_gtest_dir(<name> <libs...>): every *_test.cpp of the current folder goes into one
# test program <name>; each TEST becomes a CTest test. Tests run with their own config
# folder, never the user's.
function(kv_add_gtest_dir name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} kv_testsupport GTest::gtest GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "KIRAVEL_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config;QT_QPA_PLATFORM=offscreen;KV_FIXTURES=${KV_FIXTURES_DIR};KV_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    )
endfunction()

# kv_add_qtest_dir(<prefix> <libs...>): every *_test.cpp of the current folder is one Qt Test
# program (QTEST_MAIN), run offscreen with its own config folder.
function(kv_add_qtest_dir prefix)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
  foreach(src ${_sources})
    get_filename_component(n ${src} NAME_WE)
    set(t ${prefix}_${n})
    add_executable(${t} ${src} ${_support})
    target_link_libraries(${t} PRIVATE ${ARGN} kv_testsupport Qt6::Test Qt6::Widgets)
    add_test(NAME ${t} COMMAND ${t})
    set_tests_properties(${t} PROPERTIES TIMEOUT 300 ENVIRONMENT
      "KIRAVEL_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config/${t};QT_QPA_PLATFORM=offscreen;KV_FIXTURES=${KV_FIXTURES_DIR};KV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime")
  endforeach()
endfunction()
