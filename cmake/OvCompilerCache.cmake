# ccache, when it is installed: a rebuild from a fresh clone (CI, a second
# work tree) then reuses the objects of earlier builds. Never required;
# OV_CCACHE=OFF builds without it. Paths below the source tree are hashed
# relative to it, and the build directory not at all, so two clones of the
# same commit share their objects.
option(OV_CCACHE "Compile through ccache when it is installed" ON)
if(OV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(OV_CCACHE_PROGRAM ccache)
  if(OV_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${OV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()
