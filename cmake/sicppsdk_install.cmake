# `cmake --install <build> --component sdk --prefix <folder>` lays out the SDK as a plug-in author
# receives it: the plug-in-side headers in include/, the library in lib/ (and bin/ on Windows), and
# a package config in lib/cmake/sicppsdk giving the target sicppsdk::sicppsdk.
include(CMakePackageConfigHelpers)

install(TARGETS sicppsdk EXPORT sicppsdkTargets
  RUNTIME DESTINATION bin COMPONENT sdk
  LIBRARY DESTINATION lib COMPONENT sdk
  ARCHIVE DESTINATION lib COMPONENT sdk)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/standin/sdk/include/ DESTINATION include COMPONENT sdk
  FILES_MATCHING PATTERN "*.h")
install(EXPORT sicppsdkTargets NAMESPACE sicppsdk:: DESTINATION lib/cmake/sicppsdk COMPONENT sdk)

file(WRITE ${CMAKE_BINARY_DIR}/generated/sicppsdkConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/sicppsdkTargets.cmake")
check_required_components(sicppsdk)
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/generated/sicppsdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/sicppsdkConfig.cmake INSTALL_DESTINATION lib/cmake/sicppsdk)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/sicppsdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/sicppsdkConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/sicppsdkConfigVersion.cmake
  DESTINATION lib/cmake/sicppsdk COMPONENT sdk)
