# Runs corvane-probe with ARGS ('|'-separated) and checks its exit status; on success also the lines a user
# reads for the built Corvane bundle. HOME points at a folder of the build, so the loaded
# plug-in never touches the real user's settings.
string(REPLACE "|" ";" ARGS "${ARGS}")
file(MAKE_DIRECTORY "${HOME_DIR}/config")
set(ENV{HOME} "${HOME_DIR}")
set(ENV{XDG_CONFIG_HOME} "${HOME_DIR}/config")

execute_process(
    COMMAND "${PROBE}" ${ARGS}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 100)

message("${out}${err}")

if(NOT status STREQUAL "${EXPECTED_EXIT}")
    message(FATAL_ERROR "corvane-probe exited with '${status}', expected ${EXPECTED_EXIT}")
endif()

if(EXPECTED_EXIT EQUAL 0)
    set(expected_lines
        "Name: +Corvane\n"
        "Vendor: +Velmora Audio\n"
        "Version: +1\\.7\\.4\n"
        "Category: +Fx\n"
        "Unique id: +0x[0-9a-f]+ +\\(VST3-Corvane-[0-9a-f]+-[0-9a-f]+\\)\n"
        "Instrument: +no\n"
        "input +0 +\"Input\" +default Stereo \\(2 ch\\) +enabled by default\n"
        "input +1 +\"Sidechain\" +default Mono \\(1 ch\\) +disabled by default\n"
        "output +0 +\"Output\" +default Stereo \\(2 ch\\) +enabled by default\n"
        "Parameters: +9\n"
        "0 +Torvi +% +-100\\.0 \\.\\. 100\\.0 +0\\.0\n"
        "1 +Blend Law +Linear \\.\\. Equal Power +Linear\n"
        "2 +Flip B Polarity +Off \\.\\. On +Off\n"
        "3 +B Offset +ms +-10\\.00 \\.\\. 10\\.00 +0\\.00\n"
        "4 +Alignment +Off \\.\\. On +On\n"
        "5 +Output +dB +-24\\.0 \\.\\. 12\\.0 +0\\.0\n"
        "6 +Input Gain +dB +-24\\.0 \\.\\. 24\\.0 +0\\.0\n"
        "7 +Bypass +Off \\.\\. On +Off\n"
        "8 +Band Phase +Off \\.\\. On +On\n"
        "Host bypass: #7 Bypass\n"
        "44100 Hz: 445 samples\n"
        "48000 Hz: 484 samples\n"
        "96000 Hz: 964 samples\n")
    foreach(line IN LISTS expected_lines)
        if(NOT out MATCHES "${line}")
            message(FATAL_ERROR "corvane-probe printed no line matching: ${line}")
        endif()
    endforeach()
elseif(err STREQUAL "")
    message(FATAL_ERROR "corvane-probe failed without saying why on standard error")
endif()
