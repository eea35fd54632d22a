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

# Our executables link with lld where it is installed (.ci/packages.d/base.txt): the tests'
# binaries carry large debug information, which the default linker takes several times
# longer to write. The plug-ins keep the toolchain's default.
find_program(ZARN_LLD ld.lld)
option(ZARN_USE_LLD "Link our executables with lld when it is installed" ON)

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
    # A listed source that a test library already holds (zarn_share_test_sources) is linked
    # from there rather than compiled again.
    get_property(shared_sources GLOBAL PROPERTY ZARN_SHARED_TEST_SOURCES)
    set(sources "")
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE)
        set(library "")
        foreach(entry IN LISTS shared_sources)
            if(entry MATCHES "^(.*)=([^=]+)$" AND CMAKE_MATCH_1 STREQUAL path)
                set(library ${CMAKE_MATCH_2})
            endif()
        endforeach()
        if(library)
            list(APPEND ARG_LIBS ${library})
        else()
            list(APPEND sources ${source})
        endif()
    endforeach()
    add_executable(${name} ${sources})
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

# zarn_share_test_sources(LIBRARY SOURCES ...): test helper sources that several test folders
# list and LIBRARY compiles once; zarn_add_test links LIBRARY in their place.
function(zarn_share_test_sources library)
    foreach(source IN LISTS ARGN)
        get_filename_component(path ${source} ABSOLUTE)
        set_property(GLOBAL APPEND PROPERTY ZARN_SHARED_TEST_SOURCES "${path}=${library}")
    endforeach()
endfunction()

# zarn_add_fuzz(NAME SOURCES ... LIBS ... CORPUS dir): a libFuzzer target (LLVMFuzzerTestOneInput).
# With ZARN_FUZZ it links libFuzzer; otherwise it links the replay driver (fuzz/CMakeLists.txt)
# and CTest runs it over the checked-in corpus as a regression test.
function(zarn_add_fuzz name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zarn_warnings)
    if(ZARN_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_link_libraries(${name} PRIVATE zarn_fuzz_replay_main)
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

# Precompiled headers. A translation unit of ours that includes JUCE's component or plug-in
# hosting modules spends most of its time parsing them. Three holder targets compile that
# header set (cmake/ZarnPrecompiled.h) once each, and every target that links zarn_juce
# reuses the one made with its own flags: a precompiled header only serves a compilation
# with the same code-generation flags, and libraries are built position-independent (-fPIC),
# executables as -fPIE, and test executables also see GoogleTest. Loading the header costs
# time of its own (it is large), so only the sources that include those modules, themselves
# or through our headers, use it. The holders take the global settings (sanitizers included)
# like every other target; a target with compile options of its own compiles without. The
# plug-ins build their own JUCE and link no zarn_juce, so they stay as they are.
option(ZARN_PRECOMPILED_HEADERS "Reuse precompiled JUCE headers across our own targets" ON)

# The JUCE modules whose headers make a source worth the precompiled header.
set(ZARN_PRECOMPILED_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices juce_audio_formats
    juce_audio_processors juce_audio_utils)

# The targets reachable from target through its link libraries. With USAGE, only those whose
# headers and flags reach target's compilations (link-only dependencies of static libraries
# are left out).
function(_zarn_linked_targets target usage out)
    set(queue ${target})
    set(seen "")
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(type ${current} TYPE)
        set(items "")
        if(current STREQUAL target AND NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(items ${current} LINK_LIBRARIES)
        else()
            get_target_property(items ${current} INTERFACE_LINK_LIBRARIES)
        endif()
        foreach(item IN LISTS items)
            if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
                if(usage)
                    continue()
                endif()
                set(item ${CMAKE_MATCH_1})
            endif()
            if(item MATCHES "^\\$<" OR item MATCHES "^::@" OR NOT TARGET ${item})
                continue()
            endif()
            get_target_property(aliased ${item} ALIASED_TARGET)
            if(aliased)
                set(item ${aliased})
            endif()
            list(APPEND queue ${item})
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_zarn_targets_in directory out)
    get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
    get_directory_property(subdirectories DIRECTORY ${directory} SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _zarn_targets_in(${subdirectory} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether file includes one of ZARN_PRECOMPILED_MODULES, itself or through the headers of
# ours it includes (found beside it, from the top of the tree or from tests/). Answers are
# kept per file for the whole configure run.
function(_zarn_includes_precompiled_modules file out)
    string(MD5 key "${file}")
    get_property(known GLOBAL PROPERTY ZARN_PCH_SCAN_${key} SET)
    if(known)
        get_property(answer GLOBAL PROPERTY ZARN_PCH_SCAN_${key})
        set(${out} ${answer} PARENT_SCOPE)
        return()
    endif()
    set_property(GLOBAL PROPERTY ZARN_PCH_SCAN_${key} FALSE) # for include cycles
    set(answer FALSE)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(directory "${file}" DIRECTORY)
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
            continue()
        endif()
        set(name ${CMAKE_MATCH_1})
        if(name MATCHES "^(juce_[a-z_]+)/")
            if(CMAKE_MATCH_1 IN_LIST ZARN_PRECOMPILED_MODULES)
                set(answer TRUE)
                break()
            endif()
            continue()
        endif()
        foreach(base IN ITEMS "${directory}" "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
            if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
                get_filename_component(header "${base}/${name}" REALPATH)
                _zarn_includes_precompiled_modules("${header}" nested)
                if(nested)
                    set(answer TRUE)
                endif()
                break()
            endif()
        endforeach()
        if(answer)
            break()
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY ZARN_PCH_SCAN_${key} ${answer})
    set(${out} ${answer} PARENT_SCOPE)
endfunction()

function(_zarn_add_precompiled_holder name header position_independent)
    set(source ${PROJECT_BINARY_DIR}/precompiled/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled headers others reuse.\n")
    add_library(${name} OBJECT ${source})
    target_link_libraries(${name} PRIVATE zarn_juce zarn_warnings ${ARGN})
    target_precompile_headers(${name} PRIVATE ${header})
    if(NOT position_independent)
        # Compiled as the executables' sources are.
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    target_compile_options(${name} PRIVATE ${ZARN_PRECOMPILED_FLAGS})
endfunction()

# Gives a target the precompiled headers of holder for those of its sources that include the
# modules they hold; false when none does.
function(_zarn_use_precompiled_headers target holder out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(heavy_sources "")
    set(skipped "")
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        _zarn_includes_precompiled_modules("${path}" heavy)
        if(heavy)
            list(APPEND heavy_sources "${path}")
        else()
            list(APPEND skipped "${path}")
        endif()
    endforeach()
    if(heavy_sources)
        if(skipped)
            set_source_files_properties(${skipped} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
        if(ZARN_PRECOMPILED_FLAGS)
            set_property(SOURCE ${heavy_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${ZARN_PRECOMPILED_FLAGS})
        endif()
        target_precompile_headers(${target} REUSE_FROM ${holder})
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Run once every folder was read (deferred from here), so that it sees every target.
function(zarn_finish_targets)
    _zarn_targets_in(${PROJECT_SOURCE_DIR} targets)
    if(ZARN_USE_LLD AND ZARN_LLD)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                target_link_options(${target} PRIVATE -fuse-ld=lld)
            endif()
        endforeach()
    endif()
    if(ZARN_PRECOMPILED_HEADERS)
        _zarn_apply_precompiled_headers("${targets}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zarn_finish_targets)

function(_zarn_apply_precompiled_headers targets)
    # ccache caches compilations that use a precompiled header only with this flag (and
    # sloppiness pch_defines,time_macros in its configuration); it changes nothing else.
    set(ZARN_PRECOMPILED_FLAGS "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set(ZARN_PRECOMPILED_FLAGS -fpch-preprocess)
    endif()
    set(cmake_dir ${PROJECT_SOURCE_DIR}/cmake)
    _zarn_add_precompiled_holder(zarn_precompiled_library ${cmake_dir}/ZarnPrecompiled.h ON)
    _zarn_add_precompiled_holder(zarn_precompiled_executable ${cmake_dir}/ZarnPrecompiled.h OFF)
    _zarn_add_precompiled_holder(zarn_precompiled_tests ${cmake_dir}/ZarnPrecompiledTests.h OFF GTest::gtest GTest::gmock)
    set(holders zarn_precompiled_library zarn_precompiled_executable zarn_precompiled_tests)

    get_directory_property(global_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target IN_LIST holders OR target STREQUAL "zarn_juce")
            continue()
        endif()
        get_target_property(own_headers ${target} PRECOMPILE_HEADERS)
        get_target_property(options ${target} COMPILE_OPTIONS)
        get_target_property(position_independent ${target} POSITION_INDEPENDENT_CODE)
        get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
        if(NOT options)
            set(options "")
        endif()
        if(own_headers OR visibility OR NOT position_independent OR NOT "${options}" STREQUAL "${global_options}")
            continue()
        endif()
        _zarn_linked_targets(${target} TRUE used)
        if(NOT "zarn_juce" IN_LIST used)
            continue()
        endif()
        if(NOT type STREQUAL "EXECUTABLE")
            set(holder zarn_precompiled_library)
        elseif("GTest::gtest" IN_LIST used)
            set(holder zarn_precompiled_tests)
        else()
            set(holder zarn_precompiled_executable)
        endif()
        _zarn_use_precompiled_headers(${target} ${holder} used_headers)
    endforeach()
endfunction()
