# Flushing written files and folders to the disk (fsync).
ornave_library(ornave_platform_files ${CMAKE_CURRENT_LIST_DIR}/durable_file_posix.cpp)
target_link_libraries(ornave_platform_files PUBLIC ornave_core)
