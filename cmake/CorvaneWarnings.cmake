# Warnings are errors in our own sources only; JUCE's module sources compile inside the
# same targets and keep their own warning settings.
function(corvane_strict_warnings)
    set_source_files_properties(${ARGN} PROPERTIES
        COMPILE_OPTIONS "-Wall;-Wextra;-Werror;-Wshadow;-Wnon-virtual-dtor;-Wno-unknown-pragmas")
endfunction()
