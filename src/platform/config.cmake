# Per-user configuration folder ($XDG_CONFIG_HOME/<identifier>).
ornave_library(ornave_platform_config ${CMAKE_CURRENT_LIST_DIR}/config_dir_xdg.cpp)
target_link_libraries(ornave_platform_config PUBLIC ornave_core)
