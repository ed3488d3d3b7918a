# Cross build for 64-bit Windows with MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's /usr/include must never reach the cross compiler: Asio is header-only,
# so a private folder holding just its headers is put on the path instead.
set(MOSQUEN_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
if(NOT EXISTS ${MOSQUEN_CROSS_INCLUDE}/asio.hpp)
  file(MAKE_DIRECTORY ${MOSQUEN_CROSS_INCLUDE})
  file(COPY /usr/include/asio.hpp /usr/include/asio DESTINATION ${MOSQUEN_CROSS_INCLUDE})
endif()
include_directories(SYSTEM ${MOSQUEN_CROSS_INCLUDE})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
