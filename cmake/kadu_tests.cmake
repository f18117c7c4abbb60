# kadu_tests(<name> <bibliothek>...): alle .cpp im Ordner tests/ des Aufrufers
# werden ein GoogleTest-Programm, gegen die genannten Bibliotheken und die
# gemeinsamen Testhilfen (testhilfen/) gelinkt; das main kommt aus testhilfen/haupt.cpp.
function(kadu_tests name)
  if(NOT KADU_TESTS)
    return()
  endif()
  file(GLOB quellen CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT quellen)
    return()
  endif()
  add_executable(${name} ${quellen})
  target_link_libraries(${name} PRIVATE ${ARGN} kadu_testhilfen kadu_testhilfen_haupt GTest::gtest GTest::gmock
    Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KADU_QUELLORDNER="${PROJECT_SOURCE_DIR}"
    KADU_VERSION="${PROJECT_VERSION}"
    KADU_TESTDATEN="${CMAKE_CURRENT_SOURCE_DIR}/tests/daten")
  # Das Label ist der Name des Programms: `ctest -L '^server_tests$'` fuehrt nur dessen Tests aus.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
