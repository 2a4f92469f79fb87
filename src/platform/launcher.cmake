# ornave_platform_launcher: BrowserLauncher through GIO's default handler.
pkg_check_modules(ORNAVE_GIO REQUIRED IMPORTED_TARGET gio-2.0)
ornave_library(ornave_platform_launcher ${CMAKE_CURRENT_LIST_DIR}/browser_launcher_gio.cpp)
target_link_libraries(ornave_platform_launcher PRIVATE PkgConfig::ORNAVE_GIO)
