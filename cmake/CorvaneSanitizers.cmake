# Sanitizer and fuzzing builds, each in a build folder of its own (scripts/sanitize.sh,
# scripts/fuzz.sh). Only our own sources are instrumented: corvane_strict_warnings, which
# every one of them passes through, adds the options below. JUCE's module sources compile
# exactly as in a normal build of the same compiler, so they come straight out of ccache;
# the sanitizer runtimes still intercept allocation and pthread calls made inside JUCE.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers for our own sources: address,undefined or thread; empty for none")
option(CORVANE_FUZZ "Build only the libFuzzer targets, with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)

set(CORVANE_INSTRUMENT_OPTIONS "")
set(_corvane_sanitizers "${CORVANE_SANITIZE}")

if(CORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-15")
    endif()
    set(_corvane_sanitizers "address,undefined")
    list(APPEND CORVANE_INSTRUMENT_OPTIONS -fsanitize=fuzzer-no-link)
endif()

if(_corvane_sanitizers)
    # Every report ends the process, so no finding scrolls past in a passing run.
    list(APPEND CORVANE_INSTRUMENT_OPTIONS
        -fsanitize=${_corvane_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ 12 warns falsely inside std::function under the sanitizers, and about
        # fences that ThreadSanitizer cannot see; neither is a fault of ours.
        list(APPEND CORVANE_INSTRUMENT_OPTIONS -Wno-error=maybe-uninitialized -Wno-error=tsan)
    endif()
    if(_corvane_sanitizers MATCHES "thread")
        # One exception: a juce::Thread ends through an atomic flag in juce_core. Without
        # instrumentation there, ThreadSanitizer cannot see that handshake, and every
        # object freed after its thread stopped shows as a race.
        set_source_files_properties("${CORVANE_JUCE_DIR}/modules/juce_core/juce_core.cpp"
            PROPERTIES COMPILE_OPTIONS "-fsanitize=thread")
    endif()
    # Linking only: JUCE's objects stay as they are.
    add_link_options(-fsanitize=${_corvane_sanitizers})
    message(STATUS "Corvane: our own sources built with -fsanitize=${_corvane_sanitizers}")
endif()
