# Finds JUCE 8: the tree given in CORVANE_JUCE_DIR, or Debian's juce source package,
# fetched and unpacked once into the user's cache by scripts/fetch-juce.sh.
if(NOT CORVANE_JUCE_DIR)
    execute_process(
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/scripts/fetch-juce.sh"
        OUTPUT_VARIABLE _juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _juce_result)
    if(NOT _juce_result EQUAL 0 OR NOT EXISTS "${_juce_dir}/CMakeLists.txt")
        message(FATAL_ERROR "JUCE 8 could not be fetched; pass -DCORVANE_JUCE_DIR=/path/to/JUCE")
    endif()
    set(CORVANE_JUCE_DIR "${_juce_dir}" CACHE PATH "" FORCE)
endif()

add_subdirectory("${CORVANE_JUCE_DIR}" juce EXCLUDE_FROM_ALL)

# Gives a target that links the Corvane shared code the same headers and definitions the
# shared code was compiled with, so both sides agree on every JUCE configuration macro.
function(corvane_use_shared_code target)
    target_link_libraries(${target} PRIVATE Corvane)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Corvane,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Corvane,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:Corvane,COMPILE_OPTIONS>)
endfunction()

# FFTW for the alignment's three large transforms, linked statically so the plug-in has
# no run-time dependency; without the library JUCE's built-in engine is used.
function(corvane_use_fftw target)
    if(NOT CORVANE_USE_FFTW)
        return()
    endif()
    find_path(FFTW_INCLUDE_DIR fftw3.h)
    find_library(FFTW_FLOAT_STATIC NAMES libfftw3f.a)
    if(FFTW_INCLUDE_DIR AND FFTW_FLOAT_STATIC)
        message(STATUS "Corvane: FFTW ${FFTW_FLOAT_STATIC}")
        target_compile_definitions(${target} PUBLIC JUCE_DSP_USE_STATIC_FFTW=1)
        target_include_directories(${target} PRIVATE "${FFTW_INCLUDE_DIR}")
        target_link_libraries(${target} PUBLIC "${FFTW_FLOAT_STATIC}")
        target_link_options(${target} INTERFACE "LINKER:--exclude-libs,libfftw3f.a")
    else()
        message(STATUS "Corvane: FFTW not found, using JUCE's built-in FFT")
    endif()
endfunction()
