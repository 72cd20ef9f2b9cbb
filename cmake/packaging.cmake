# The Debian package of the agent (scripts/package): the program with its embedded pages, the desktop
# entry that takes vistelo:// links, and the icons. What the program links is found by dpkg-shlibdeps;
# only what it loads at run time without linking is named here.
if(NOT VISTELO_PLATFORM STREQUAL "x11" OR NOT TARGET vistelo-agent)
  return()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vistelo-agent")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Vistelo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vistelo Windows 고객 에이전트")
# Typographic quotes: CPack's description formatting mangles straight ones.
set(CPACK_PACKAGE_DESCRIPTION
"원격 지원 서비스의 고객 쪽 프로그램입니다. “지원 받기”를 누르면 여덟 자리 접속 코드가
나오고, 상담원의 접속을 승인하면 모니터 하나를 공유하고 상담원의 마우스와 키보드 입력을
받습니다. “즉시 종료”를 누르면 세션이 바로 끝납니다.")
set(VISTELO_PACKAGE_MAINTAINER "Vistelo <support@vistelo.com>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTELO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt WebEngine runs its pages in the helper program QtWebEngineProcess, which nothing links. Debian's
# symbols file for the library happens to name its package too; the program cannot start a page
# without it, so it is named here whatever the library's files say. (The web engine's resources and
# locales come with libqt6webenginecore6 itself, the X11 platform plug-in with libqt6gui6.) In a
# Wayland session the windows need Qt's wayland platform plug-in, which nothing links either; the
# screen and input go through the desktop's portal, which the desktop itself installs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-wayland")
# xdg-open is the URL opener on X11 (links from the pages); the texts are Korean.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-nanum | fonts-noto-cjk")

# No maintainer scripts: the desktop database, the MIME cache and the icon caches are refreshed by the
# file triggers of desktop-file-utils, shared-mime-info and the icon theme on install and removal.

# A package with the placeholder pages would install a program that shows nothing useful.
if(VISTELO_AGENT_PAGES_DIR STREQUAL VISTELO_SHELL_PLACEHOLDER_PAGES)
  set(CPACK_VISTELO_PLACEHOLDER_PAGES ON)
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/packaging/linux/cpack_checks.cmake")

include(CPack)
