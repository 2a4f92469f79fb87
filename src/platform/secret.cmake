# Credential store on the Secret Service (libsecret).
ornave_library(ornave_platform_secret ${CMAKE_CURRENT_LIST_DIR}/credential_store_secret.cpp)
target_link_libraries(ornave_platform_secret PUBLIC ornave_core PRIVATE PkgConfig::SECRET)
