# Warnings, sanitizers and the test helper shared by every deliverable.

set(VELTO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(VELTO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VELTO_FUZZ)
    # Every object of a fuzz build carries coverage; the fuzz targets add the
    # driver.  Undefined behaviour aborts, as an address error does, so that
    # the fuzzer counts it as a crash instead of printing it and going on.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# velto_warnings(target): the project's warning set on one target.
function(velto_warnings target)
    target_compile_options(${target} PRIVATE ${VELTO_WARNINGS})
endfunction()

# velto_add_gtest(NAME [WHOLE] SOURCES... LIBS... [LABELS...]): one GoogleTest
# binary whose cases CTest lists one by one, or, with WHOLE, one CTest test
# that runs the binary whole (for cases that share a service the binary starts
# once).  LABELS are CTest labels of its tests.  Tests run from their build
# directory; the binary directory of the deliverables is passed in
# VELTO_BUILD_DIR so that tests can run the programs they exercise.
function(velto_add_gtest name)
    cmake_parse_arguments(ARG "WHOLE" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT VELTO_TESTS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    velto_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE VELTO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                               VELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(properties TIMEOUT 300)
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_WHOLE)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT 600)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
endfunction()
