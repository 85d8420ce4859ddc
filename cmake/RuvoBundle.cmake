include_guard(GLOBAL)

# Plug-in bundles: a folder "X.bundle" holding Contents/Info.plist and the shared object in
# Contents/Linux/<CFBundleExecutable>, the layout the bundle loader reads.
#
#   ruvo_add_plugin_bundle(<target>
#     BUNDLE_NAME <name>            folder name; ".bundle" is appended unless the name already
#                                   ends in it (any letter case), so "Foo.BUNDLE" stays as given
#     SOURCES <file>...
#     [LIBS <library>...]           linked PRIVATE
#     [DEFINITIONS <definition>...] compile definitions, PRIVATE
#     [EXECUTABLE <name>]           CFBundleExecutable; the folder name without its extension
#                                   by default
#     [IDENTIFIER <id>]             CFBundleIdentifier; "com.ruvo.plugin.<executable>" by default
#     [VERSION <x.y>]               CFBundleVersion and CFBundleShortVersionString
#     [OUTPUT_DIRECTORY <dir>]      where the bundle folder is made; the current binary folder
#                                   by default
#     [INSTALL_DESTINATION <dir>]   also install the bundle folder below <dir>
#     [INFO_PLIST <file>]           copy this Info.plist instead of generating one (its
#                                   CFBundleExecutable must match EXECUTABLE)
#     [NO_INFO_PLIST])              leave Contents/Info.plist out (for loader tests)
#
# The target is a MODULE library. Its properties RUVO_BUNDLE_DIR (the bundle folder) and
# RUVO_BUNDLE_FILE_NAME (the folder's name) let tests and tools find it, for instance with
# $<TARGET_PROPERTY:<target>,RUVO_BUNDLE_DIR>. Symbols stay hidden unless the source exports
# them, and every undefined symbol must be resolved at link time, so that a missing library
# shows up when the bundle is built rather than when it is loaded.
function(ruvo_add_plugin_bundle target)
  cmake_parse_arguments(ARG "NO_INFO_PLIST"
    "BUNDLE_NAME;EXECUTABLE;IDENTIFIER;VERSION;OUTPUT_DIRECTORY;INSTALL_DESTINATION;INFO_PLIST"
    "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT ARG_BUNDLE_NAME)
    message(FATAL_ERROR "ruvo_add_plugin_bundle(${target}): BUNDLE_NAME is required")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "ruvo_add_plugin_bundle(${target}): SOURCES is required")
  endif()

  set(folder_name "${ARG_BUNDLE_NAME}")
  string(TOLOWER "${folder_name}" folder_name_lower)
  if(NOT folder_name_lower MATCHES "\\.bundle$")
    string(APPEND folder_name ".bundle")
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" stem "${folder_name}")

  set(executable "${ARG_EXECUTABLE}")
  if(NOT executable)
    set(executable "${stem}")
  endif()
  if(NOT executable)
    message(FATAL_ERROR "ruvo_add_plugin_bundle(${target}): EXECUTABLE is required for "
                        "the folder name '${folder_name}'")
  endif()
  set(identifier "${ARG_IDENTIFIER}")
  if(NOT identifier)
    string(MAKE_C_IDENTIFIER "${executable}" identifier_part)
    set(identifier "com.ruvo.plugin.${identifier_part}")
  endif()
  set(version "${ARG_VERSION}")
  if(NOT version)
    set(version "${PROJECT_VERSION}")
  endif()
  set(output_directory "${ARG_OUTPUT_DIRECTORY}")
  if(NOT output_directory)
    set(output_directory "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(bundle_dir "${output_directory}/${folder_name}")

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  # The generator expression keeps multi-configuration generators from adding a folder per
  # configuration below Contents/Linux.
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ""
    OUTPUT_NAME "${executable}"
    LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}/Contents/Linux$<0:>"
    RUVO_BUNDLE_DIR "${bundle_dir}"
    RUVO_BUNDLE_FILE_NAME "${folder_name}")

  set(plist_file "${bundle_dir}/Contents/Info.plist")
  if(ARG_INFO_PLIST)
    get_filename_component(plist_source "${ARG_INFO_PLIST}" ABSOLUTE)
    configure_file("${plist_source}" "${plist_file}" COPYONLY)
  elseif(NOT ARG_NO_INFO_PLIST)
    ruvo_write_info_plist("${plist_file}" "${executable}" "${identifier}" "${stem}" BNDL
                          "${version}")
  endif()

  if(ARG_INSTALL_DESTINATION)
    ruvo_install_rpath(${target} "${ARG_INSTALL_DESTINATION}/${folder_name}/Contents/Linux")
    install(TARGETS ${target}
      LIBRARY DESTINATION "${ARG_INSTALL_DESTINATION}/${folder_name}/Contents/Linux")
    if(ARG_INFO_PLIST OR NOT ARG_NO_INFO_PLIST)
      install(FILES "${plist_file}"
        DESTINATION "${ARG_INSTALL_DESTINATION}/${folder_name}/Contents")
    endif()
  endif()
endfunction()

# Writes a generated Info.plist to <output> at generation time; applications and plug-in bundles
# differ only in these values.
function(ruvo_write_info_plist output executable identifier name package_type version)
  string(CONCAT plist_text
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>Japanese</string>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>${executable}</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>${identifier}</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>${name}</string>\n"
    "\t<key>CFBundlePackageType</key>\n\t<string>${package_type}</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>${version}</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>${version}</string>\n"
    "</dict>\n"
    "</plist>\n")
  file(GENERATE OUTPUT "${output}" CONTENT "${plist_text}")
endfunction()
