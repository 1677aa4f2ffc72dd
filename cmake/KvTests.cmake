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
