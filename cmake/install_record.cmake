cmake_policy(VERSION 3.21)
# Run by `cmake --install` (the first and last install rules of the top
# CMakeLists.txt). The install manifest lists the files an install writes,
# not the folders it makes for them, nor the DESTDIR it wrote under (its
# paths are without it); this records both beside it: install_folders.txt
# (install_folders_COMPONENT.txt beside install_manifest_COMPONENT.txt), a
# first line "DESTDIR=..." and then the folders, one a line, children before
# parents, as they lie on disk. The uninstall target (cmake/uninstall.cmake)
# removes the manifest's files under that DESTDIR and then those folders once
# empty, and no folder that was there before.

# Whether `path` is `dir` or lies inside it.
function(_vok_inside path dir out)
  string(LENGTH "${dir}/" n)
  string(SUBSTRING "${path}/" 0 ${n} head)
  if(head STREQUAL "${dir}/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Before anything is installed: for each folder the install rules write into
# (DIRS_FILE, as vok_install_dirs() declared them: relative to the prefix, or
# absolute), the topmost of it and its parents that is missing. Whatever the
# install puts at or below one of those is of its making.
function(vok_install_begin dirs_file)
  set(roots "")
  file(STRINGS "${dirs_file}" dirs)
  foreach(d IN LISTS dirs)
    if(IS_ABSOLUTE "${d}")
      set(path "$ENV{DESTDIR}${d}")
    else()
      set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${d}")
    endif()
    if(EXISTS "${path}")
      continue()
    endif()
    get_filename_component(parent "${path}" DIRECTORY)
    while(NOT EXISTS "${parent}")
      set(path "${parent}")
      get_filename_component(parent "${path}" DIRECTORY)
    endwhile()
    list(APPEND roots "${path}")
  endforeach()
  set(_VOK_CREATED_ROOTS "${roots}" PARENT_SCOPE)
endfunction()

# After everything is installed: the folders holding what this install wrote
# (CMAKE_INSTALL_MANIFEST_FILES, which becomes the manifest) that it made,
# with those an earlier install from this build made that hold them too.
function(vok_install_end build_dir)
  if(CMAKE_INSTALL_COMPONENT)
    set(record "${build_dir}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(record "${build_dir}/install_folders.txt")
  endif()
  set(made "")
  set(files "")
  foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    list(APPEND files "$ENV{DESTDIR}${f}")
  endforeach()
  foreach(f IN LISTS files)
    get_filename_component(d "${f}" DIRECTORY)
    while(NOT d IN_LIST made)
      set(ours FALSE)
      foreach(root IN LISTS _VOK_CREATED_ROOTS)
        _vok_inside("${d}" "${root}" ours)
        if(ours)
          break()
        endif()
      endforeach()
      if(NOT ours)
        break()
      endif()
      list(APPEND made "${d}")
      get_filename_component(d "${d}" DIRECTORY)
    endwhile()
  endforeach()
  if(EXISTS "${record}")
    file(STRINGS "${record}" before)
    list(FILTER before EXCLUDE REGEX "^DESTDIR=")
    foreach(d IN LISTS before)
      foreach(f IN LISTS files)
        _vok_inside("${f}" "${d}" holds)
        if(holds)
          list(APPEND made "${d}")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES made)
  # Reverse order puts a folder's children before it.
  list(SORT made ORDER DESCENDING)
  list(PREPEND made "DESTDIR=$ENV{DESTDIR}")
  list(JOIN made "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()
