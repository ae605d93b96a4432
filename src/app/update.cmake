# The version check, the verified update download and the About box.
#   velotone_update_core  version numbers, the weekly rule, the "Update" settings and the installer's
#                         signature check (libsodium), the installer's start; no Qt, so the sanitizer builds test it too.
#   velotone_update       the HTTP side, CheckForNewVersion, the please-wait form and TAboutForm (Qt).
# (PkgConfig::SODIUM comes from the top-level CMakeLists, so tools/velotone-sign sees it too.)
add_library(velotone_update_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VersionNumbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionOffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallerSignature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstallerStart.cpp)
target_include_directories(velotone_update_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(velotone_update_core
  PUBLIC velotone_common velotone_settings
  PRIVATE PkgConfig::SODIUM velotone_warnings)

if(BUILD_GUI)
  add_library(velotone_update STATIC
    ${CMAKE_CURRENT_LIST_DIR}/UpdateDownload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VersionCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PleaseWaitForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AboutForm.cpp)
  set_target_properties(velotone_update PROPERTIES AUTOMOC ON)
  target_include_directories(velotone_update PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velotone_update
    PUBLIC velotone_update_core Qt6::Widgets Qt6::Network
    PRIVATE velotone_warnings)
endif()
