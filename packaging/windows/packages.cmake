# The Windows packages a player downloads, made from what `cmake --install`
# lays out, stripped, in packages/stage/Ossaria:
#   packages/Ossaria-VERSION-setup.exe        the per-user NSIS installer
#   packages/Ossaria-VERSION-windows-x64.zip  the same files, to run from a folder
# Target windows_packages; scripts/package-windows drives it. Only with the
# WebView2 SDK, as both ship its loader.
find_program(OSSARIA_MAKENSIS makensis)
set(package_dir ${PROJECT_BINARY_DIR}/packages)
set(OSSARIA_PACKAGE_STAGE ${package_dir}/stage/Ossaria CACHE INTERNAL "What the Windows packages hold")
set(OSSARIA_INSTALLER ${package_dir}/Ossaria-${PROJECT_VERSION}-setup.exe CACHE INTERNAL "")
set(OSSARIA_PORTABLE_ZIP ${package_dir}/Ossaria-${PROJECT_VERSION}-windows-x64.zip CACHE INTERNAL "")
set(OSSARIA_INSTALLER_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/ossaria.nsi CACHE INTERNAL "")

if(OSSARIA_MAKENSIS)
  set(makensis ${OSSARIA_MAKENSIS} -V2 -WX)
else()
  set(makensis ${CMAKE_COMMAND} -E echo "makensis is missing: run scripts/setup-debian windows" COMMAND false)
endif()

# One command, as each package is made from one staging.
add_custom_command(
  OUTPUT ${OSSARIA_INSTALLER} ${OSSARIA_PORTABLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_dir}/stage
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${OSSARIA_PACKAGE_STAGE} --strip
  COMMAND ${makensis} -DVERSION=${PROJECT_VERSION} -DSTAGE=${OSSARIA_PACKAGE_STAGE} -DOUTFILE=${OSSARIA_INSTALLER}
          ${OSSARIA_INSTALLER_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E chdir ${package_dir}/stage
          ${CMAKE_COMMAND} -E tar cf ${OSSARIA_PORTABLE_ZIP} --format=zip Ossaria
  DEPENDS ossaria ${OSSARIA_WEBVIEW2_LOADER} ${OSSARIA_INSTALLER_SCRIPT} ${PROJECT_SOURCE_DIR}/assets/ossaria.ico
  COMMENT "Making the Windows installer and portable zip in ${package_dir}"
  VERBATIM)
add_custom_target(windows_packages DEPENDS ${OSSARIA_INSTALLER} ${OSSARIA_PORTABLE_ZIP})

# Another installer of the same staged files, numbered VERSION: the tests
# upgrade from one with a lower number. Call from any folder of the build.
function(ossaria_windows_installer target output version)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${makensis} -DVERSION=${version} -DSTAGE=${OSSARIA_PACKAGE_STAGE} -DOUTFILE=${output}
            ${OSSARIA_INSTALLER_SCRIPT}
    DEPENDS ${OSSARIA_INSTALLER}
    COMMENT "Making the Windows installer ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  add_dependencies(${target} windows_packages)
endfunction()
