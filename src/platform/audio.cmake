# Audio capture from the default input device through PulseAudio
# (also served by PipeWire's pulse server).
ornave_library(ornave_platform_audio ${CMAKE_CURRENT_LIST_DIR}/audio_capture_pulse.cpp)
# Only PulseAudio's headers: the libraries are opened at the first recording.
target_include_directories(ornave_platform_audio PRIVATE ${PULSE_INCLUDE_DIRS})
target_compile_options(ornave_platform_audio PRIVATE ${PULSE_CFLAGS_OTHER})
target_link_libraries(ornave_platform_audio PUBLIC ornave_core PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
