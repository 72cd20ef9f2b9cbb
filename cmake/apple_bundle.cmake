# The macOS application bundle: "Vistelo Agent.app" with its property list, icon and URL scheme.
# Include this file from the top CMakeLists.txt under if(APPLE) and call vistelo_apple_bundle(<target>)
# on the program target.

set(VISTELO_MINIMUM_MACOS "12.0")
# The templates and icons, found from this file so that any directory may call the function.
get_filename_component(VISTELO_APPLE_BUNDLE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The deployment target must come before project(); a later value does not reach the compiler flags.
if(APPLE AND (NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS VISTELO_MINIMUM_MACOS))
  message(WARNING "CMAKE_OSX_DEPLOYMENT_TARGET is '${CMAKE_OSX_DEPLOYMENT_TARGET}'; the bundle says macOS "
                  "${VISTELO_MINIMUM_MACOS}. Set it to ${VISTELO_MINIMUM_MACOS} before project().")
endif()

function(vistelo_apple_bundle target)
  set(VISTELO_BUNDLE_NAME "Vistelo Agent")
  set(VISTELO_BUNDLE_EXECUTABLE "Vistelo Agent")
  set(VISTELO_BUNDLE_IDENTIFIER "com.vistelo.agent")
  # The one version of the tree, which the program also reports to the pages.
  set(VISTELO_BUNDLE_VERSION "${PROJECT_VERSION}")
  if(NOT VISTELO_BUNDLE_VERSION)
    message(FATAL_ERROR "vistelo_apple_bundle: the project has no VERSION")
  endif()
  set(VISTELO_URL_SCHEME "vistelo")
  set(VISTELO_MINIMUM_SYSTEM "${VISTELO_MINIMUM_MACOS}")

  # Filled here, so the values do not depend on variables in scope when CMake generates the bundle.
  set(plist "${CMAKE_CURRENT_BINARY_DIR}/${target}-Info.plist")
  configure_file("${VISTELO_APPLE_BUNDLE_ROOT}/packaging/macos/Info.plist.in" "${plist}" @ONLY)

  set(icon "${VISTELO_APPLE_BUNDLE_ROOT}/packaging/icons/icon.icns")
  # Source properties belong to a directory: set it where the target lives, wherever this is called.
  set_source_files_properties("${icon}" TARGET_DIRECTORY ${target} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  target_sources(${target} PRIVATE "${icon}")

  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME "${VISTELO_BUNDLE_EXECUTABLE}"
    MACOSX_BUNDLE_INFO_PLIST "${plist}"
    MACOSX_BUNDLE_GUI_IDENTIFIER "${VISTELO_BUNDLE_IDENTIFIER}"
    MACOSX_BUNDLE_BUNDLE_NAME "${VISTELO_BUNDLE_NAME}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${VISTELO_BUNDLE_VERSION}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${VISTELO_BUNDLE_VERSION}"
    MACOSX_BUNDLE_ICON_FILE "icon.icns"
    XCODE_ATTRIBUTE_PRODUCT_BUNDLE_IDENTIFIER "${VISTELO_BUNDLE_IDENTIFIER}"
    XCODE_ATTRIBUTE_MACOSX_DEPLOYMENT_TARGET "${VISTELO_MINIMUM_MACOS}")

  # LaunchServices (opening URLs and folders) and the Objective-C runtime (the overlay's sharing type).
  target_link_libraries(${target} PRIVATE "-framework CoreServices" objc)
endfunction()
