# Installs the kit: the C-export libraries (every tarn_add_c_library), the port
# library, the class library, their public headers, the emulator program, a
# pkg-config file per library plus tarn-sdk.pc for the C headers, and the CMake
# package TarnSDK (find_package(TarnSDK), targets TarnSDK::<library>).
include(CMakePackageConfigHelpers)

set(TARN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tarn-sdk)
set(TARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarnSDK)

get_property(tarn_libraries GLOBAL PROPERTY TARN_C_LIBRARIES)
foreach(lib kvlport frameworkTarnSDK)
  if(TARGET ${lib})
    list(APPEND tarn_libraries ${lib})
  endif()
endforeach()

# The controller libraries find the port library beside themselves once
# installed; the build tree's path stays out of installed files.
set_target_properties(${tarn_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")
# The kit's own folders.
set(TARN_INSTALL_DATADIR ${CMAKE_INSTALL_DATAROOTDIR}/tarn-sdk)
set(TARN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarn-sdk)
# The folders an install may create (the prefix, the layout's folders and
# their parents), relative to the prefix: those missing before the first
# install are recorded beside the uninstall script, which removes them again
# when they are empty.
set(tarn_layout_folders .)
foreach(dir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${TARN_INSTALL_CMAKEDIR}
    ${TARN_INSTALL_INCLUDEDIR}/framework ${TARN_INSTALL_DATADIR} ${TARN_INSTALL_DOCDIR})
  if(IS_ABSOLUTE "${dir}")
    continue()
  endif()
  while(NOT dir STREQUAL "" AND NOT dir STREQUAL ".")
    list(APPEND tarn_layout_folders ${dir})
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES tarn_layout_folders)
install(CODE "set(tarn_layout_folders \"${tarn_layout_folders}\")
set(tarn_datadir \"${TARN_INSTALL_DATADIR}\")")
install(CODE [[
  set(tarn_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(tarn_created "")
  foreach(dir ${tarn_layout_folders})
    if(NOT IS_DIRECTORY "${tarn_root}/${dir}")
      list(APPEND tarn_created "${dir}")
    endif()
  endforeach()
]])

install(TARGETS ${tarn_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The same target names as the installed package, for a parent project that
# adds the kit with add_subdirectory: TarnSDK::headers, TarnSDK::<library>.
add_library(tarn_sdk_headers INTERFACE)
foreach(dir ${TARN_PUBLIC_INCLUDE_DIRS})
  target_include_directories(tarn_sdk_headers INTERFACE $<BUILD_INTERFACE:${dir}>)
endforeach()
add_library(TarnSDK::headers ALIAS tarn_sdk_headers)
foreach(lib ${tarn_libraries})
  if(NOT lib STREQUAL "frameworkTarnSDK")
    target_link_libraries(${lib} INTERFACE tarn_sdk_headers)
  endif()
  add_library(TarnSDK::${lib} ALIAS ${lib})
endforeach()
add_executable(TarnSDK::tarn-emulator ALIAS tarn-emulator)
install(TARGETS tarn-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Everything the install takes, to build the kit alone (make test's Release tree).
add_custom_target(tarn_kit)
add_dependencies(tarn_kit ${tarn_libraries} tarn-emulator)

foreach(dir ${TARN_PUBLIC_INCLUDE_DIRS})
  install(DIRECTORY ${dir}/ DESTINATION ${TARN_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endforeach()
# The class library's headers include each other from their own folder, so
# that folder stays off the include path and its names clash with nothing of
# an application's: they are included as <framework/...>.
if(TARGET frameworkTarnSDK)
  install(FILES ${TARN_FRAMEWORK_PUBLIC_HEADERS} DESTINATION ${TARN_INSTALL_INCLUDEDIR}/framework)
  # A parent project that adds the kit includes them the same way.
  # Named in full: configure_file into a folder's path that does not exist
  # writes a file of that name (which older trees still hold).
  if(EXISTS ${PROJECT_BINARY_DIR}/include/framework AND NOT IS_DIRECTORY ${PROJECT_BINARY_DIR}/include/framework)
    file(REMOVE ${PROJECT_BINARY_DIR}/include/framework)
  endif()
  foreach(header ${TARN_FRAMEWORK_PUBLIC_HEADERS})
    get_filename_component(name ${header} NAME)
    configure_file(${header} ${PROJECT_BINARY_DIR}/include/framework/${name} COPYONLY)
  endforeach()
  target_include_directories(frameworkTarnSDK INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
endif()

# pkg-config files find the prefix from their own place, so that an install
# into another prefix (cmake --install --prefix, DESTDIR) still points right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(tarn_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(tarn_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH tarn_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" tarn_pc_up "${tarn_pc_up}")
  set(tarn_pc_prefix "\${pcfiledir}/${tarn_pc_up}")
  set(tarn_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(tarn_pc_includedir "${TARN_INSTALL_INCLUDEDIR}")
else()
  set(tarn_pc_includedir "\${prefix}/${TARN_INSTALL_INCLUDEDIR}")
endif()
set(tarn_pc_head "prefix=${tarn_pc_prefix}\nlibdir=${tarn_pc_libdir}\nincludedir=${tarn_pc_includedir}\n\n")

set(pc_dir ${PROJECT_BINARY_DIR}/pkgconfig)
tarn_write_if_changed(${pc_dir}/tarn-sdk.pc "${tarn_pc_head}\
Name: tarn-sdk
Description: Tarn peripheral SDK, headers of the C-export libraries
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
")
set(pc_files ${pc_dir}/tarn-sdk.pc)
foreach(lib ${tarn_libraries})
  if(lib STREQUAL "frameworkTarnSDK")
    set(module tarn-sdk-framework)
    set(body "Description: Tarn peripheral SDK, the class library (C++20)\nCflags: -std=c++20 -I\${includedir}\n")
  else()
    string(TOLOWER ${lib} module)
    string(REGEX REPLACE "^tarn" "" module ${module})
    set(module tarn-sdk-${module})
    set(body "Description: Tarn peripheral SDK, lib${lib}\nRequires: tarn-sdk\n")
  endif()
  tarn_write_if_changed(${pc_dir}/${module}.pc "${tarn_pc_head}\
Name: ${module}
${body}Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -l${lib}
")
  list(APPEND pc_files ${pc_dir}/${module}.pc)
endforeach()
install(FILES ${pc_files} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(TARN_PACKAGE_LIBRARIES ${tarn_libraries})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarnSDKConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarnSDKConfig.cmake
  INSTALL_DESTINATION ${TARN_INSTALL_CMAKEDIR}
  PATH_VARS TARN_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnSDKConfig.cmake ${PROJECT_BINARY_DIR}/TarnSDKConfigVersion.cmake
  DESTINATION ${TARN_INSTALL_CMAKEDIR})

# Notices of the third-party code compiled in, and the libraries linked with
# their licences (whether this build links poppler-cpp).
if(TARN_PDF)
  set(TARN_PDF_NOTE "libframeworkTarnSDK links poppler-cpp (GPL-2 or GPL-3) to render PDF pages.
A build configured with -DTARN_PDF=OFF carries no poppler; its PDF operations
then fail with their \"not supported\" result.")
else()
  set(TARN_PDF_NOTE "this build was configured with -DTARN_PDF=OFF and carries no poppler;
its PDF operations fail with their \"not supported\" result.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/licences/LINKED-LIBRARIES.txt.in
  ${PROJECT_BINARY_DIR}/LINKED-LIBRARIES.txt @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/docs/licences/THIRD-PARTY-NOTICES.txt ${PROJECT_BINARY_DIR}/LINKED-LIBRARIES.txt
  DESTINATION ${TARN_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/70-tarn-kavelor.rules DESTINATION ${TARN_INSTALL_DATADIR})

# The uninstall script finds the prefix from its own place, so that it still
# serves an install that was moved.
if(IS_ABSOLUTE "${TARN_INSTALL_DATADIR}")
  set(TARN_UNINSTALL_PREFIX "'${CMAKE_INSTALL_PREFIX}'")
else()
  file(RELATIVE_PATH tarn_up /p/${TARN_INSTALL_DATADIR} /p)
  set(TARN_UNINSTALL_PREFIX "$(CDPATH= cd -- \"$here/${tarn_up}\" && pwd)")
endif()
# Where the script lies, as its install's record names it.
set(TARN_UNINSTALL_SELF ${TARN_INSTALL_DATADIR}/uninstall)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TarnUninstall.in ${PROJECT_BINARY_DIR}/tarn-sdk-uninstall @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/tarn-sdk-uninstall DESTINATION ${TARN_INSTALL_DATADIR} RENAME uninstall)
# Last: beside the uninstall script, the record of the folders created and
# the record of the files installed (relative to the prefix, those outside it
# without DESTDIR), each added to what earlier installs recorded: a later
# install into the same prefix finds those folders present, and may no longer
# install a file an earlier one did. The uninstall script removes what they
# name and nothing else.
install(CODE [[
  if(IS_ABSOLUTE "${tarn_datadir}")
    set(tarn_here "$ENV{DESTDIR}${tarn_datadir}")
  else()
    set(tarn_here "${tarn_root}/${tarn_datadir}")
  endif()
  function(tarn_add_to_record record lines)
    if(EXISTS "${record}")
      file(STRINGS "${record}" before)
      list(APPEND lines ${before})
    endif()
    list(REMOVE_DUPLICATES lines)
    list(SORT lines)
    list(JOIN lines "
" text)
    file(WRITE "${record}" "${text}
")
  endfunction()
  set(tarn_folders_record "${tarn_here}/created-folders")
  set(tarn_files_record "${tarn_here}/install-manifest")
  string(LENGTH "$ENV{DESTDIR}" destdir_length)
  string(SUBSTRING "${tarn_folders_record}" ${destdir_length} -1 tarn_folders_path)
  string(SUBSTRING "${tarn_files_record}" ${destdir_length} -1 tarn_files_path)
  set(tarn_files "")
  # The manifest names the files without DESTDIR.
  string(REGEX REPLACE "/$" "" prefix "${CMAKE_INSTALL_PREFIX}")
  string(LENGTH "${prefix}/" prefix_length)
  foreach(file ${CMAKE_INSTALL_MANIFEST_FILES} "${tarn_folders_path}" "${tarn_files_path}")
    string(SUBSTRING "${file}" 0 ${prefix_length} head)
    if(head STREQUAL "${prefix}/")
      string(SUBSTRING "${file}" ${prefix_length} -1 file)
      # The folders between the layout's and the file are the kit's own.
      get_filename_component(dir "${file}" DIRECTORY)
      list(FIND tarn_layout_folders "${dir}" layout)
      while(NOT dir STREQUAL "" AND layout EQUAL -1)
        list(APPEND tarn_created "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
        list(FIND tarn_layout_folders "${dir}" layout)
      endwhile()
    endif()
    list(APPEND tarn_files "${file}")
  endforeach()
  tarn_add_to_record("${tarn_folders_record}" "${tarn_created}")
  tarn_add_to_record("${tarn_files_record}" "${tarn_files}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tarn_folders_path}" "${tarn_files_path}")
]])
