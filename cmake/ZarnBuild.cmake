# Shared build settings and helpers for Zarn's own targets.

if(CMAKE_CXX_COMPILER_LAUNCHER STREQUAL "" OR NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(ZARN_CCACHE ccache)
    if(ZARN_CCACHE)
        set(CMAKE_C_COMPILER_LAUNCHER ${ZARN_CCACHE})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${ZARN_CCACHE})
    endif()
endif()

set(ZARN_SANITIZER_FLAGS "")
if(ZARN_SANITIZE)
    list(APPEND ZARN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
if(ZARN_TSAN)
    list(APPEND ZARN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(ZARN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ZARN_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    list(APPEND ZARN_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(ZARN_SANITIZER_FLAGS)
    # Applied to everything, JUCE included, so that instrumented and plain code never mix.
    add_compile_options(${ZARN_SANITIZER_FLAGS})
    add_link_options(${ZARN_SANITIZER_FLAGS})
    # Instrumented code takes plain paths where a normal build picks one at load time: an ifunc
    # resolver (target_clones) runs before the sanitizer runtime is set up and crashes.
    add_compile_definitions(ZARN_INSTRUMENTED=1)
endif()

# Warnings for our own code only; JUCE is included as a system include.
add_library(zarn_warnings INTERFACE)
target_compile_options(zarn_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# zarn_add_library(NAME SOURCES ... LIBS ...): a static library of one subsystem.
function(zarn_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE zarn_warnings)
endfunction()

# zarn_add_test(NAME SOURCES ... LIBS ... [GUI] [SERIAL] [TIMEOUT s] [RESOURCE_LOCK names]): one
# GoogleTest executable registered with CTest. GUI tests are labelled "gui", need an X display
# (xvfb-run) and hold the zarn-display lock. SERIAL tests run alone: they play in real time and
# need the machine's cores to themselves to say anything about the code rather than about the
# other tests' load. Tests that share a RESOURCE_LOCK never run at the same time
# (zarn-real-ports: the fixed loopback ports 47150-47154; zarn-edit-region: the real "/zedit.v1";
# zarn-display: windows on the shared display).
function(zarn_add_test name)
    cmake_parse_arguments(ARG "GUI;SERIAL" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zarn_test_main GTest::gtest GTest::gmock zarn_warnings)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(labels unit)
    set(lock ${ARG_RESOURCE_LOCK})
    if(ARG_GUI)
        set(labels gui)
        target_link_libraries(${name} PRIVATE zarn_test_wm_atoms)
        # Windows read back from the screen or clicked through XTest must not overlap another
        # test's: every GUI test takes zarn-display besides any lock of its own.
        if(NOT "zarn-display" IN_LIST lock)
            list(APPEND lock zarn-display)
        endif()
    endif()
    set(lock_property "")
    if(lock)
        list(GET lock 0 first_lock)
        set(lock_property RESOURCE_LOCK ${first_lock})
    endif()
    set(serial_property "")
    if(ARG_SERIAL)
        set(serial_property RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" ${lock_property} ${serial_property})
    # The discovered tests' properties are written one word each, so a list value (several
    # variables, several locks) would lose all but its first entry there: list properties
    # are set by an include file read after the discovered tests.
    set(list_locks "")
    if(lock)
        set(list_locks "\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${lock}\")")
    endif()
    set(environment "ZARN_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZARN_BINARY_DIR=${PROJECT_BINARY_DIR};OMP_THREAD_LIMIT=1")
    if(ZARN_SANITIZE)
        # Libraries of the system whose own start-up allocations are never freed.
        string(APPEND environment ";LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-suppressions.txt")
    endif()
    set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake")
    file(WRITE "${properties_file}"
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\")"
        "${list_locks}\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()

# zarn_add_fuzz(NAME SOURCES ... LIBS ... CORPUS dir): a libFuzzer target (LLVMFuzzerTestOneInput).
# With ZARN_FUZZ it links libFuzzer; otherwise it links a replay driver and CTest runs it over
# the checked-in corpus as a regression test.
function(zarn_add_fuzz name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zarn_warnings)
    if(ZARN_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
    endif()
    add_test(NAME ${name}.corpus COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(${name}.corpus PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# zarn_add_bench(NAME SOURCES ... LIBS ...): a Google Benchmark executable (built, not run by CI).
function(zarn_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/bench)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark zarn_warnings)
endfunction()
