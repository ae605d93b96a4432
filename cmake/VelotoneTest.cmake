find_package(GTest REQUIRED)
include(GoogleTest)

# velotone_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest binary; each TEST becomes its own CTest case.
function(velotone_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velotone_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main velotone_warnings)
  # Tests describe fixtures with designated initializers that leave the other fields at their defaults.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "VELOTONE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
