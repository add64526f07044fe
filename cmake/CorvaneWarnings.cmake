# Warnings are errors in our own sources only; JUCE's module sources compile inside the
# same targets and keep their own warning settings. In sanitizer and fuzz builds our own
# sources are also the ones instrumented (cmake/CorvaneSanitizers.cmake).
function(corvane_strict_warnings)
    set_source_files_properties(${ARGN} PROPERTIES
        COMPILE_OPTIONS "-Wall;-Wextra;-Werror;-Wshadow;-Wnon-virtual-dtor;-Wno-unknown-pragmas;${CORVANE_INSTRUMENT_OPTIONS}")
endfunction()
