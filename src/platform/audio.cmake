# Audio capture from the default input device through PulseAudio
# (also served by PipeWire's pulse server).
ornave_library(ornave_platform_audio ${CMAKE_CURRENT_LIST_DIR}/audio_capture_pulse.cpp)
target_link_libraries(ornave_platform_audio PUBLIC ornave_core PRIVATE PkgConfig::PULSE Threads::Threads)
