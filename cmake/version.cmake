# The version of this tree, made once from project()'s (VOK_VERSION): what
# the programs print with --version, the packages carry and the man pages
# and bundles show.
#   - the tagged release (HEAD is tag v<project version>): 1.0.0
#   - any other git checkout: 1.0.0~git<commits>.<sha>, where <commits> counts
#     the commits up to HEAD; in Debian's order it grows with every commit
#     and sorts before the release it leads to
#   - no git: the project's version (a release's exported tree)
# -DVOK_VERSION=... sets it by hand (a packager's exported snapshot).
# VOK_VERSION_COMMITS is the commit count (0 without git), the bundles'
# build number. A new commit or tag configures the build again.

set(VOK_VERSION_COMMITS 0)
set(_vok_version ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE _vok_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _vok_rc)
  # Only this project's own checkout: a tree exported into another one is
  # not a snapshot of it.
  if(_vok_rc EQUAL 0)
    file(REAL_PATH "${_vok_top}" _vok_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" _vok_src)
  endif()
  if(_vok_rc EQUAL 0 AND _vok_top STREQUAL _vok_src)
    macro(_vok_git var)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} ${ARGN} OUTPUT_VARIABLE ${var}
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endmacro()
    _vok_git(VOK_VERSION_COMMITS rev-list --count HEAD)
    _vok_git(_vok_sha rev-parse --short=10 HEAD)
    _vok_git(_vok_tags tag --points-at HEAD)
    _vok_git(_vok_shallow rev-parse --is-shallow-repository)
    string(REPLACE "\n" ";" _vok_tags "${_vok_tags}")
    if(NOT "v${PROJECT_VERSION}" IN_LIST _vok_tags)
      set(_vok_version "${PROJECT_VERSION}~git${VOK_VERSION_COMMITS}.${_vok_sha}")
      if(_vok_shallow STREQUAL "true")
        message(WARNING "A shallow clone: the version ${_vok_version} counts only the ${VOK_VERSION_COMMITS} "
                        "commits it holds; packages of a full clone order correctly")
      endif()
    endif()
    # Configured again when HEAD moves (a commit, a checkout) or a tag comes.
    _vok_git(_vok_ref symbolic-ref -q HEAD)
    _vok_git(_vok_watch rev-parse --path-format=absolute --git-path HEAD --git-path packed-refs
             --git-path refs/tags ${_vok_ref})
    string(REPLACE "\n" ";" _vok_watch "${_vok_watch}")
    foreach(f IN LISTS _vok_watch)
      if(EXISTS "${f}")
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
      endif()
    endforeach()
  endif()
endif()
if(NOT VOK_VERSION_COMMITS MATCHES "^[0-9]+$")
  set(VOK_VERSION_COMMITS 0)
endif()
# Given by hand (-DVOK_VERSION=..., kept until -UVOK_VERSION), or made here.
if(NOT DEFINED CACHE{VOK_VERSION})
  set(VOK_VERSION "${_vok_version}")
endif()
if(NOT VOK_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR "VOK_VERSION \"${VOK_VERSION}\" is no Debian version")
endif()
message(STATUS "Version ${VOK_VERSION}")
